/*
 * Gives the core's removals, renames and opens for writing a test seam: each first consults an
 * optional fault hook and fails with its error without touching the disk. The calls go straight to
 * std::filesystem and the C library, with Windows branches for replacing a file on rename, for
 * shared opening and for the extra access-denied codes. remove_tree and remove_tree_best_effort
 * recurse through remove, so a hook sees every item of a tree.
 */
#include "fs_ops.h"

#ifdef _WIN32
#include <share.h>
#endif

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace kelmora::fs_ops {

namespace {

std::mutex hook_mutex;
FaultHook installed_hook;
// Read without the lock on each call, so the usual path, with no hook, never takes the mutex.
std::atomic<bool> hook_installed{false};

std::error_code injected_fault(Operation operation, const fs::path& path)
{
    if (!hook_installed.load(std::memory_order_acquire)) {
        return {};
    }
    FaultHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed_hook;
    }
    // The copy taken under the lock is called outside it, so a hook may install another hook and
    // may be replaced while it runs; an emptied hook gives no fault.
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
    std::error_code error;
    fs::remove(path, error);
    return error;
}

std::error_code remove_tree(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Tested before the error, because a missing entry also sets it; a missing tree is no error.
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (error) {
        return error;
    }
    if (status.type() == fs::file_type::directory) {
        // All children are read first, so the removals below do not disturb the directory
        // iteration.
        const auto children = children_of(path, error);
        if (error) {
            return error;
        }
        for (const auto& child : children) {
            // Stops at the first error; a link to a folder counts as no folder, so the link goes
            // and its target stays.
            error = is_real_folder(child) ? remove_tree(child.path()) : fs_ops::remove(child.path());
            if (error) {
                return error;
            }
        }
    }
    return fs_ops::remove(path);
}

void remove_tree_best_effort(const fs::path& path)
{
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::directory) {
        for (const auto& child : children_of(path, error)) {
            if (is_real_folder(child)) {
                remove_tree_best_effort(child.path());
            } else {
                fs_ops::remove(child.path());
            }
        }
    }
    fs_ops::remove(path);
}

std::error_code rename(const fs::path& from, const fs::path& to)
{
    if (auto fault = injected_fault(Operation::rename, from)) {
        return fault;
    }
    std::error_code error;
#ifdef _WIN32
    // The Windows rename does not replace an existing file; remove it first.
    if (fs::symlink_status(to, error).type() == fs::file_type::regular) {
        fs::remove(to, error);
    }
    // A failure to remove the old file is dropped here; fs::rename reports whatever still stops
    // the rename.
    error.clear();
#endif
    fs::rename(from, to, error);
    return error;
}

std::FILE* open_for_writing(const fs::path& path, std::error_code& error)
{
    error = injected_fault(Operation::open_for_writing, path);
    if (error) {
        return nullptr;
    }
#ifdef _WIN32
    // Shared for reading and writing, as fopen opens files elsewhere.
    std::FILE* file = ::_wfsopen(path.c_str(), L"wb", _SH_DENYNO);
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (file == nullptr) {
        error.assign(errno, std::generic_category());
        return nullptr;
    }
    // With no buffer, each fwrite reaches the system at once, and a full disk fails that write.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

bool is_access_denied(const std::error_code& error)
{
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::text_file_busy) {
        return true;
    }
#ifdef _WIN32
    // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION.
    if (error.category() == std::system_category()) {
        const int code = error.value();
        return code == 5 || code == 32 || code == 33;
    }
#endif
    return false;
}

bool entry_exists(const fs::path& path)
{
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    // none is returned for a status error other than not found, so an entry whose status cannot be
    // read counts as absent.
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

} // namespace kelmora::fs_ops
