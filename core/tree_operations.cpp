#include "tree_operations.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/names.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "time_stamps.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

std::string parent_of(const std::string& path)
{
    return platform::from_path(platform::to_path(path).parent_path());
}

// `folder` joined with each component in turn. Throws FileSystemError when an existing link on the
// way (above the last component, and the last component too unless it may be one) could lead out
// of the folder.
template <class Components>
std::string join_checking_links(const std::string& folder, const Components& components, LastComponent last)
{
    std::string path = folder;
    bool checking = true; // until a component does not exist: nothing below it can be a link
    std::size_t left = components.size();
    for (const auto& component : components) {
        path = platform::join_path(path, component);
        const bool is_last = --left == 0;
        if (!checking || (is_last && last == LastComponent::may_be_link)) {
            continue;
        }
        std::error_code error;
        const fs::file_type type = fs::symlink_status(platform::to_path(path), error).type();
        if (type == fs::file_type::symlink) {
            throw FileSystemError(path + " is a link, which could lead out of " + folder);
        }
        checking = type != fs::file_type::not_found;
    }
    return path;
}

// True when `inner` is `outer` or lies inside it, both with their links resolved.
bool contains(const fs::path& outer, const fs::path& inner)
{
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (in == inner.end() || *out != *in) {
            return false;
        }
    }
    return true;
}

// A copy whose destination is its source, or lies inside it or around it, would remove the only
// copy or copy itself without end: refused.
void refuse_overlap(const std::string& from, const std::string& to)
{
    std::error_code error;
    const fs::path source = fs::weakly_canonical(platform::to_path(from), error);
    const fs::path destination = error ? fs::path() : fs::weakly_canonical(platform::to_path(to), error);
    if (!error && (contains(source, destination) || contains(destination, source))) {
        throw FileSystemError(to + " and " + from + " overlap");
    }
}

void copy_item(const std::string& from, bool folder, const std::string& to)
{
    if (folder) {
        files::copy_tree(platform::to_path(from), platform::to_path(to));
    } else {
        files::copy_file(platform::to_path(from), platform::to_path(to));
    }
}

// A free moved-aside name for an entry that a restore replaces: "{path}.old_{timestamp}", with
// "_2", "_3", ... added when that name is taken.
std::string free_aside_name(const std::string& path, const std::string& timestamp)
{
    const std::string base = path + std::string(names::moved_aside_marker) + timestamp;
    std::string name = base;
    for (int n = 2; files::entry_exists(platform::to_path(name)); ++n) {
        name = base + "_" + std::to_string(n);
    }
    return name;
}

// Puts the backed-up entry at `source` in place of `target` (see restore_items). It is made whole
// beside the target first, under a name of this process's own: moved there when the policy moves
// and the rename works (it keeps times and attributes as they are; it fails across volumes, and
// for anything else that a copy might still get past), copied otherwise.
void replace_entry(const std::string& source,
                   bool folder,
                   const std::string& target,
                   const RestorePolicy& policy,
                   const std::string& timestamp)
{
    const std::string staged = target + ".restoring-" + std::to_string(platform::current_process_id());
    if (const std::error_code error = files::remove_tree(platform::to_path(staged))) {
        throw FileSystemError("Could not remove " + staged + ": " + error.message());
    }
    const bool moved =
        policy.transfer == Transfer::move && !files::rename(platform::to_path(source), platform::to_path(staged));
    if (!moved) {
        try {
            copy_item(source, folder, staged);
        } catch (const std::exception&) {
            files::remove_tree(platform::to_path(staged));
            throw;
        }
    }
    // Takes the staged entry back: a moved one into the backup (where that fails it stays beside
    // the target, never removed), a copy away.
    const auto withdraw = [&] {
        if (moved) {
            files::rename(platform::to_path(staged), platform::to_path(source));
        } else {
            files::remove_tree(platform::to_path(staged));
        }
    };

    std::optional<std::string> aside;
    if (files::entry_exists(platform::to_path(target))) {
        aside = free_aside_name(target, timestamp);
        if (const std::error_code error = files::rename(platform::to_path(target), platform::to_path(*aside))) {
            withdraw();
            throw FileSystemError("Could not move " + target + " aside to restore it: " + error.message());
        }
    }
    if (const std::error_code error = files::rename(platform::to_path(staged), platform::to_path(target))) {
        if (aside) {
            files::rename(platform::to_path(*aside), platform::to_path(target));
        }
        withdraw();
        throw FileSystemError("Could not put the backup in place of " + target + ": " + error.message());
    }
    if (aside) {
        if (const std::error_code error = files::remove_tree(platform::to_path(*aside))) {
            if (policy.on_aside_left) {
                policy.on_aside_left(*aside, error);
            }
        }
    }
}

// Runs one item's work; a failure goes to the handler, or to the caller when there is none.
template <class Work>
void for_item(const std::string& item, const ItemFailureHandler& on_failure, const Work& work)
{
    if (!on_failure) {
        work();
        return;
    }
    try {
        work();
    } catch (const std::exception& error) {
        on_failure(item, error);
    }
}

} // namespace

std::optional<std::string> name_refusal(std::string_view name)
{
    if (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return "the name is empty";
    }
    if (name.front() == '/') {
        return "the name is an absolute path";
    }
    for (const char c : name) {
        if (c == '\\') {
            return "the name holds a backslash";
        }
        if (c == ':') {
            return "the name holds a drive letter or a colon";
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            return "the name holds a control character";
        }
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (component == "..") {
            return "the name climbs out of its folder with \"..\"";
        }
        if (component.empty() || component == ".") {
            return "the name has an empty or \".\" component";
        }
        // Windows drops a trailing dot or space, so "conf." would land in "conf".
        if (component.back() == '.' || component.back() == ' ') {
            return "a component of the name ends in a dot or a space";
        }
    }
    return std::nullopt;
}

std::optional<std::string> entry_place_name(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return std::nullopt;
    }
    std::string joined;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += component;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    if (name.back() == '/' || name.back() == '\\') {
        joined += '/';
    }
    return joined;
}

std::string place_inside(const std::string& folder, std::string_view name, LastComponent last)
{
    if (auto why = name_refusal(name)) {
        throw FileSystemError(*why);
    }
    if (name.back() == '/') {
        name.remove_suffix(1);
    }
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        components.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return join_checking_links(folder, components, last);
}

void FolderMaker::make(const std::string& folder)
{
    if (made_.count(folder) != 0) {
        return;
    }
    files::create_folders(folder);
    made_.insert(folder);
}

void FolderMaker::make_parent_of(const std::string& file)
{
    make(parent_of(file));
}

std::optional<std::string> allowed_place(const std::string& folder, std::string_view name, LastComponent last)
{
    try {
        return place_inside(folder, name, last);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::vector<CopiedItem> backup_items(const std::string& source_dir,
                                     const std::string& backup_dir,
                                     const std::vector<std::string>& items,
                                     const ItemFailureHandler& on_failure)
{
    files::create_folders(backup_dir);
    std::vector<CopiedItem> copied;
    for (const auto& item : items) {
        for_item(item, on_failure, [&] {
            std::string source = place_inside(source_dir, item, LastComponent::may_be_link);
            std::error_code error;
            const fs::file_status status = fs::status(platform::to_path(source), error);
            if (!fs::exists(status)) {
                return;
            }
            const std::string destination = place_inside(backup_dir, item, LastComponent::no_link);
            refuse_overlap(source, destination);
            files::create_folders(parent_of(destination));
            copy_item(source, fs::is_directory(status), destination);
            copied.push_back(CopiedItem{item, std::move(source), status});
        });
    }
    return copied;
}

std::optional<std::vector<std::string>> restore_items(const std::string& backup_dir,
                                                      const std::string& target_dir,
                                                      const std::vector<std::string>& items,
                                                      const RestorePolicy& policy)
{
    std::error_code error;
    if (!fs::exists(platform::to_path(backup_dir), error)) {
        return std::nullopt;
    }
    // One timestamp for the entries this call moves aside.
    const std::string timestamp = local_timestamp14(clock_now());
    std::vector<std::string> restored;
    for (const auto& item : items) {
        for_item(item, policy.on_failure, [&] {
            const std::string backup = place_inside(backup_dir, item, LastComponent::may_be_link);
            const fs::file_status status = fs::status(platform::to_path(backup), error);
            if (!fs::exists(status)) {
                return;
            }
            const std::string target = place_inside(target_dir, item, LastComponent::may_be_link);
            refuse_overlap(backup, target);
            files::create_folders(parent_of(target));
            replace_entry(backup, fs::is_directory(status), target, policy, timestamp);
            restored.push_back(item);
        });
    }
    return restored;
}

EntryFilter outside_top_folders(std::vector<std::string> excluded)
{
    return [excluded = std::move(excluded)](const std::string& name, const std::vector<std::string>&) {
        const std::optional<std::string> relative = entry_place_name(name);
        if (!relative || name_refusal(*relative)) {
            return false;
        }
        // Only a top-level folder is excluded: the name, then a separator, at the very start. The
        // folder's name compares as the file system compares names, so on Windows "Minimap/x"
        // stays out of the player's "minimap" too.
        return std::none_of(excluded.begin(), excluded.end(), [&](const std::string& folder) {
            return relative->size() > folder.size() &&
                   platform::same_entry_name(std::string_view(*relative).substr(0, folder.size()), folder) &&
                   (*relative)[folder.size()] == '/';
        });
    };
}

ExtractedEntries
extract_entries(const ZipReader& reader, const std::string& destination, const ExtractionChoices& choices)
{
    ExtractedEntries result;
    FolderMaker folders;
    for (const auto& entry : reader.entries()) {
        const std::string& name = entry.name;
        const auto components = entry_components(name);
        if (!components || (choices.keep && !choices.keep(name, *components))) {
            result.skipped.push_back(name);
            continue;
        }
        if (choices.stop.stop_requested()) {
            result.stopped = true;
            return result;
        }
        const bool folder = entry.is_folder || name.back() == '\\';
        // The reason goes to the handler as it is; without one, it ends the extraction naming the
        // entry.
        const auto fail = [&](const std::exception& error) {
            choices.on_failure(name, error);
            result.failed.push_back(name);
        };
        try {
            const std::string target = join_checking_links(destination, *components, LastComponent::no_link);
            if (folder) {
                folders.make(target);
            } else {
                folders.make_parent_of(target);
                reader.extract_to_file(entry, target);
            }
            result.written.push_back(name);
        } catch (const EntryWriteError& error) {
            if (!choices.on_failure) {
                throw FileSystemError("Could not extract " + name + ": " + error.what());
            }
            fail(error);
        } catch (const ArchiveError& error) {
            if (!choices.on_failure) {
                throw ArchiveError("Could not extract " + name + ": " + error.what());
            }
            fail(error);
        } catch (const std::exception& error) {
            if (!choices.on_failure) {
                throw;
            }
            fail(error);
        }
    }
    return result;
}

} // namespace kelmora
