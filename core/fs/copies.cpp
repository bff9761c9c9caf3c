/*
 * Copies files and whole folders, carrying over each source's modification time and permissions.
 * copy_file copies one file and throws on the first error. copy_tree refuses an existing target,
 * then lets TreeCopy walk the source recursively, recording each failure as a message and carrying
 * on, and at the end throws one FileSystemError that sums them up. Links to folders are followed
 * unless they point back up at a folder that holds them, and copy_entry picks between the two by
 * whether the source is a folder.
 */
#include "fs/copies.h"

#include "base/console.h"
#include "base/errors.h"
#include "platform/platform.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace kelmora::files {

namespace {

std::string describe(const fs::path& path, const std::error_code& error)
{
    return platform::from_path(path) + ": " + error.message();
}

// The source's time, then its permissions: a read-only copy could not take the time afterwards
// on Windows.
std::error_code copy_metadata(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    const auto time = platform::modification_time(from, error);
    if (!error) {
        error = platform::set_modification_time(to, time);
    }
    if (!error) {
        // Permissions are read through fs::status, so for a link they are the target's.
        const auto permissions = fs::status(from, error).permissions();
        if (!error) {
            fs::permissions(to, permissions, error);
        }
    }
    return error;
}

std::error_code copy_one_file(const fs::path& from, const fs::path& to)
{
    const std::error_code error = platform::copy_file_replacing(from, to);
    // Metadata is copied only when the content copy succeeded; the first error of either step is
    // returned.
    return error ? error : copy_metadata(from, to);
}

// True when a link to a folder points at a folder that holds the link (the folder it is in, or one
// above): following it would never end.
bool leads_back_up(const fs::path& link)
{
    std::error_code error;
    const fs::path target = fs::canonical(link, error);
    if (error) {
        return false;
    }
    const fs::path place = fs::canonical(link.parent_path(), error);
    if (error) {
        return false;
    }
    // Compares path components: when every component of the target matches the start of the link's
    // folder, the target is that folder or one of its ancestors. For a link in /a/b pointing at
    // /a, target is /a and place is /a/b, mismatch stops at the target's end, so the result is
    // true.
    const auto [target_end, place_end] = std::mismatch(target.begin(), target.end(), place.begin(), place.end());
    return target_end == target.end();
}

class TreeCopy
{
public:
    void copy_folder(const fs::path& from, const fs::path& to)
    {
        std::error_code error;
        fs::create_directory(to, error);
        if (error) {
            fail(to, error);
            return;
        }
        // An error from opening or advancing the listing ends the loop; the children copied so far
        // stay, and the listing error is recorded once.
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
            copy_child(*it, to / it->path().filename());
        }
        if (error) {
            fail(from, error);
        }
        // Runs after the children, so copying them does not change the folder's time afterwards,
        // and a read-only folder permission is applied last.
        if (auto metadata_error = copy_metadata(from, to)) {
            fail(to, metadata_error);
        }
    }

    const std::vector<std::string>& failures() const { return failures_; }

private:
    void copy_child(const fs::directory_entry& child, const fs::path& to)
    {
        std::error_code error;
        const bool is_link = child.is_symlink(error);
        // For a link the target's status decides, so a link to a file is copied as a file with its
        // content; for anything else the entry's own status is used.
        const fs::file_status status = is_link ? fs::status(child.path(), error) : child.symlink_status(error);
        if (error) {
            fail(child.path(), error);
            return;
        }
        if (status.type() != fs::file_type::directory) {
            if (auto copy_error = copy_one_file(child.path(), to)) {
                fail(child.path(), copy_error);
            }
            return;
        }
        if (is_link && leads_back_up(child.path())) {
            // Followed, it would copy the folders around it into the copy, over and over: the link
            // itself is copied, or skipped where the system makes no links for this program.
            std::error_code link_error;
            fs::copy_symlink(child.path(), to, link_error);
            if (link_error) {
                console_line("Warning: skipped " + platform::from_path(child.path()) +
                             ": a link to a folder that contains it");
            }
            return;
        }
        copy_folder(child.path(), to);
    }

    void fail(const fs::path& path, const std::error_code& error) { failures_.push_back(describe(path, error)); }

    std::vector<std::string> failures_;
};

} // namespace

void copy_file(const fs::path& from, const fs::path& to)
{
    if (auto error = copy_one_file(from, to)) {
        throw FileSystemError("Could not copy " + platform::from_path(from) + " to " + platform::from_path(to) + ": " +
                              error.message());
    }
}

void copy_tree(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    // symlink_status makes even a dangling link at the target count as existing.
    if (fs::exists(fs::symlink_status(to, error))) {
        throw FileSystemError("Could not copy " + platform::from_path(from) + ": " + platform::from_path(to) +
                              " already exists");
    }
    TreeCopy copy;
    copy.copy_folder(from, to);
    const auto& failures = copy.failures();
    if (failures.empty()) {
        return;
    }
    // Name the first few; a tree of thousands of failing items would make an unreadable message.
    constexpr std::size_t shown = 5;
    std::string message = "Could not copy " + platform::from_path(from) + " to " + platform::from_path(to) + ": ";
    for (std::size_t i = 0; i < failures.size() && i < shown; ++i) {
        message += (i == 0 ? "" : "; ") + failures[i];
    }
    if (failures.size() > shown) {
        message += "; and " + std::to_string(failures.size() - shown) + " more";
    }
    throw FileSystemError(message);
}

void copy_entry(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    if (fs::is_directory(from, error)) {
        copy_tree(from, to);
    } else {
        files::copy_file(from, to);
    }
}

std::int64_t own_modification_time(const fs::path& path)
{
    return platform::own_modification_time(path);
}

} // namespace kelmora::files
