// The client folder: cleaning, pruning, and keeping the player's protected entries across an update (through the
// shared backup and restore of tree_operations.h); the older move operation.

#include "client_folder.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/names.h"
#include "fs/files.h"
#include "minimap.h"
#include "platform/platform.h"
#include "protected_names.h"
#include "time_stamps.h"
#include "tree_operations.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

using names::moved_aside_marker;
constexpr std::size_t kept_per_group = 5;

// The cleaning's two warnings; the restore uses the second for an entry it replaced and cannot
// delete.
void warn_locked(const std::string& path)
{
    console_line("Warning: could not remove or rename locked item: " + path);
}

void warn_deleting(const std::string& path, const std::error_code& error)
{
    console_line("Warning deleting " + path + ": " + error.message());
}

// True when a name can be the name of an entry of a folder. An empty name, "." or "..", or one
// holding a separator (a trailing comma in the configuration, "../x") names no top-level entry:
// joined to the folder's path it would name the folder itself or something outside it. Nor does
// one that the backup and the restore refuse (a colon, a trailing dot): it is passed over as well.
bool is_entry_name(const std::string& name)
{
    return name.find('/') == std::string::npos && !name_refusal(name);
}

// The protected names that can name a top-level entry, each once, in list order: a name that is
// already kept (on Windows, one that differs only in case) is left out. A name listed twice would
// otherwise make the backup meet its own copy and fail.
std::vector<std::string> unique_names(const std::vector<std::string>& names)
{
    std::vector<std::string> unique;
    for (const auto& name : names) {
        if (is_entry_name(name) && !is_protected_name(unique, name)) {
            unique.push_back(name);
        }
    }
    return unique;
}

// The names of a folder's top-level entries, in listing order. Throws FileSystemError.
std::vector<std::string> list_names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(platform::to_path(folder), error), end; !error && it != end; it.increment(error)) {
        names.push_back(platform::from_path(it->path().filename()));
    }
    if (error) {
        throw FileSystemError("Could not list " + folder + ": " + error.message());
    }
    return names;
}

bool is_real_folder(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Removes an entry: a folder (not a link) with its content, stopping at the first failure, anything
// else as one entry.
std::error_code remove_entry(const fs::path& path)
{
    return is_real_folder(path) ? files::remove_tree(path) : files::remove(path);
}

// Removes one entry of the folder where it is; what access denies is moved aside instead.
void remove_in_place(const std::string& folder, const std::string& name, const std::string& timestamp)
{
    const std::string path_text = platform::join_path(folder, name);
    const fs::path path = platform::to_path(path_text);
    const std::error_code removal = remove_entry(path);
    if (!removal) {
        return;
    }
    if (!files::is_access_denied(removal)) {
        warn_deleting(path_text, removal);
        return;
    }
    const std::string aside = path_text + std::string(moved_aside_marker) + timestamp;
    if (files::rename(path, platform::to_path(aside))) {
        warn_locked(path_text);
    }
}

} // namespace

void clean_folder(const std::string& target_path, const std::vector<std::string>& protected_list, bool prune)
{
    std::error_code error;
    if (!fs::is_directory(platform::to_path(target_path), error)) {
        return;
    }
    const std::string timestamp = local_timestamp14(clock_now());
    // The listing is taken whole before anything leaves the folder.
    for (const auto& name : list_names(target_path)) {
        if (!kept_across_updates(name, protected_list)) {
            remove_in_place(target_path, name, timestamp);
        }
    }
    if (prune) {
        prune_moved_aside(target_path);
    }
}

void prune_moved_aside(const std::string& target_path)
{
    struct Candidate
    {
        fs::path path;
        std::int64_t time;
    };
    std::map<std::string, std::vector<Candidate>> groups;
    std::vector<std::string> names;
    try {
        names = list_names(target_path);
    } catch (const FileSystemError&) {
        return; // pruning is best effort
    }
    for (const auto& name : names) {
        const std::size_t marker = name.find(moved_aside_marker);
        if (marker == std::string::npos) {
            continue;
        }
        const fs::path path = platform::to_path(platform::join_path(target_path, name));
        groups[name.substr(0, marker)].push_back(Candidate{path, files::own_modification_time(path)});
    }
    for (auto& [group, entries] : groups) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
        for (std::size_t i = kept_per_group; i < entries.size(); ++i) {
            if (is_real_folder(entries[i].path)) {
                files::remove_tree_best_effort(entries[i].path);
            } else {
                files::remove(entries[i].path);
            }
        }
    }
}

void backup_entries(const std::vector<std::string>& protected_list,
                    const std::string& source_dir,
                    const std::string& backup_dir)
{
    backup_items(source_dir, backup_dir, unique_names(protected_list), {});
}

void restore_entries(const std::vector<std::string>& protected_list,
                     const std::string& backup_dir,
                     const std::string& target_dir,
                     bool move_backup)
{
    RestorePolicy policy;
    policy.transfer = move_backup ? Transfer::move : Transfer::copy;
    policy.on_aside_left = warn_deleting;
    restore_items(backup_dir, target_dir, unique_names(protected_list), policy);
}

void move_entries(const std::vector<std::string>& protected_list,
                  const std::string& download_path,
                  const std::string& target_path)
{
    for (const auto& name : list_names(download_path)) {
        if (is_protected_name(protected_list, name)) {
            continue;
        }
        const std::string from_text = platform::join_path(download_path, name);
        const std::string to_text = platform::join_path(target_path, name);
        const fs::path from = platform::to_path(from_text);
        const fs::path to = platform::to_path(to_text);
        if (files::entry_exists(to)) {
            if (const auto error = remove_entry(to)) {
                throw FileSystemError("Could not remove " + to_text + ": " + error.message());
            }
        }
        if (!files::rename(from, to)) {
            continue;
        }
        // Another volume: copy, then remove the original.
        files::copy_entry(from, to);
        if (const auto error = remove_entry(from)) {
            throw FileSystemError("Could not remove " + from_text + " after moving it: " + error.message());
        }
    }
}

bool kept_across_updates(const std::string& name, const std::vector<std::string>& protected_list)
{
    return is_protected_name(protected_list, name) || is_minimap_backup_name(name);
}

} // namespace kelmora
