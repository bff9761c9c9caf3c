/*
 * Wraps the file-system calls that change the disk, so that each remove, rename and open for
 * writing first asks an optional test hook, which can fail it with a chosen error. A second hook
 * replaces the answer of available_space. Tree removal is built on the single-entry remove, so
 * injected faults reach every item of a tree, and it lists a folder's children before removing any
 * of them.
 */
#include "fs/files.h"

#include "base/errors.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace kelmora::files {

namespace {

std::mutex hook_mutex;
FaultHook installed_hook;
// Lets the usual path, with no hook, skip the mutex; it is stored under the mutex together with
// the hook.
std::atomic<bool> hook_installed{false};

std::error_code injected_fault(Operation operation, const fs::path& path)
{
    if (!hook_installed.load(std::memory_order_acquire)) {
        return {};
    }
    FaultHook hook;
    {
        std::lock_guard lock(hook_mutex);
        // The hook is copied under the lock and called outside it, so it may run while another
        // thread replaces it, and it may itself install a hook.
        hook = installed_hook;
    }
    return hook ? hook(operation, path) : std::error_code{};
}

// The folders and other entries directly inside a folder, read before anything is removed.
std::vector<fs::directory_entry> children_of(const fs::path& folder, std::error_code& error)
{
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        children.push_back(*it);
    }
    return children;
}

bool is_real_folder(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

} // namespace

namespace {

std::mutex space_hook_mutex;
SpaceHook installed_space_hook;

} // namespace

void set_space_hook_for_testing(SpaceHook hook)
{
    std::lock_guard lock(space_hook_mutex);
    installed_space_hook = std::move(hook);
}

std::optional<std::uintmax_t> available_space(const fs::path& folder)
{
    {
        std::lock_guard lock(space_hook_mutex);
        if (installed_space_hook) {
            // The space hook runs with space_hook_mutex held, so it must not call
            // set_space_hook_for_testing.
            return installed_space_hook(folder);
        }
    }
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) {
        return std::nullopt;
    }
    return space.available;
}

void set_fault_hook_for_testing(FaultHook hook)
{
    std::lock_guard lock(hook_mutex);
    installed_hook = std::move(hook);
    hook_installed.store(static_cast<bool>(installed_hook), std::memory_order_release);
}

std::error_code remove(const fs::path& path)
{
    if (auto fault = injected_fault(Operation::remove, path)) {
        return fault;
    }
    return platform::remove_entry(path);
}

std::error_code remove_tree(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Checked before the error, since a missing entry also sets it; this makes a missing entry no
    // error.
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (error) {
        return error;
    }
    if (status.type() == fs::file_type::directory) {
        const auto children = children_of(path, error);
        if (error) {
            return error;
        }
        for (const auto& child : children) {
            // A link to a folder is not a real folder here, so it is removed as an entry and its
            // target is left alone.
            error = is_real_folder(child) ? remove_tree(child.path()) : files::remove(child.path());
            if (error) {
                return error;
            }
        }
    }
    return files::remove(path);
}

void remove_tree_best_effort(const fs::path& path)
{
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::directory) {
        // Errors are ignored throughout: an unreadable listing yields the children read so far,
        // and a failed removal leaves its folder non-empty, so that folder's own removal fails
        // too.
        for (const auto& child : children_of(path, error)) {
            if (is_real_folder(child)) {
                remove_tree_best_effort(child.path());
            } else {
                files::remove(child.path());
            }
        }
    }
    files::remove(path);
}

std::error_code rename(const fs::path& from, const fs::path& to)
{
    if (auto fault = injected_fault(Operation::rename, from)) {
        return fault;
    }
    return platform::rename_replacing(from, to);
}

std::FILE* open_for_writing(const fs::path& path, std::error_code& error, OpenMode mode)
{
    error = injected_fault(Operation::open_for_writing, path);
    if (error) {
        return nullptr;
    }
    // The x flag makes the open fail when the entry exists, which gives create_new its meaning.
    std::FILE* file = platform::open_file(path, mode == OpenMode::create_new ? "wbx" : "wb");
    if (file == nullptr) {
        error.assign(errno, std::generic_category());
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

bool is_access_denied(const std::error_code& error)
{
    return platform::is_access_denied(error);
}

bool entry_exists(const fs::path& path)
{
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

void create_folders(const std::string& path)
{
    std::error_code error;
    fs::create_directories(platform::to_path(path), error);
    if (error) {
        throw FileSystemError("Could not create folder " + path + ": " + error.message());
    }
}

} // namespace kelmora::files
