// The client folder: cleaning, pruning, and keeping the player's protected entries across an update; the older move
// operation.

#include "client_folder.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/names.h"
#include "fs/files.h"
#include "minimap.h"
#include "platform/platform.h"
#include "protected_names.h"
#include "time_stamps.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

using names::moved_aside_marker;
constexpr std::size_t kept_per_group = 5;

// The cleaning's two warnings; the restore uses the second for an aside copy it cannot delete.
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
// joined to the folder's path it would name the folder itself or something outside it.
bool is_entry_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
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

bool exists_following_links(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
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

// A free name for a live entry moved aside while its backup takes its place: the moved-aside
// scheme "{path}.old_{timestamp}", with "_2", "_3", ... added when that name is taken.
std::string free_aside_name(const std::string& path_text, const std::string& timestamp)
{
    const std::string base = path_text + std::string(moved_aside_marker) + timestamp;
    std::string name = base;
    for (int n = 2; files::entry_exists(platform::to_path(name)); ++n) {
        name = base + "_" + std::to_string(n);
    }
    return name;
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
    files::create_folders(backup_dir);
    for (const auto& name : unique_names(protected_list)) {
        const fs::path from = platform::to_path(platform::join_path(source_dir, name));
        if (exists_following_links(from)) {
            files::copy_entry(from, platform::to_path(platform::join_path(backup_dir, name)));
        }
    }
}

// The live entry is moved aside first, the backup put in its place, and only then is the aside
// copy deleted: whenever the run ends, even by the process being killed, the player's entry is in
// the target folder under its name or under its moved-aside name. When the backup cannot be put
// in place, the live entry returns to its name.
void restore_entries(const std::vector<std::string>& protected_list,
                     const std::string& backup_dir,
                     const std::string& target_dir,
                     bool move_backup)
{
    if (!exists_following_links(platform::to_path(backup_dir))) {
        return;
    }
    const std::string timestamp = local_timestamp14(clock_now());
    for (const auto& name : unique_names(protected_list)) {
        const std::string from_text = platform::join_path(backup_dir, name);
        const std::string to_text = platform::join_path(target_dir, name);
        const fs::path from = platform::to_path(from_text);
        const fs::path to = platform::to_path(to_text);
        if (!exists_following_links(from)) {
            continue;
        }
        std::optional<std::string> aside;
        if (files::entry_exists(to)) {
            aside = free_aside_name(to_text, timestamp);
            if (const auto error = files::rename(to, platform::to_path(*aside))) {
                throw FileSystemError("Could not move " + to_text + " aside to restore it: " + error.message());
            }
        }
        try {
            // A rename keeps times and attributes as they are; it fails across volumes, and for
            // anything else that a copy might still get past.
            if (!move_backup || files::rename(from, to)) {
                files::copy_entry(from, to);
            }
        } catch (const LauncherError&) {
            if (aside) {
                remove_entry(to);
                files::rename(platform::to_path(*aside), to);
            }
            throw;
        }
        if (aside) {
            if (const auto error = remove_entry(platform::to_path(*aside))) {
                warn_deleting(*aside, error);
            }
        }
    }
}

void restore_entries_keeping_backup(const std::vector<std::string>& protected_list,
                                    const std::string& backup_dir,
                                    const std::string& target_dir,
                                    const std::string& kelmora_dir)
{
    try {
        restore_entries(protected_list, backup_dir, target_dir, true);
        return;
    } catch (const FileSystemError& error) {
        // The entries not restored are still in backup_dir, which the installation would remove
        // with its temporary folder: move them where the player will find them.
        const std::string base = platform::join_path(kelmora_dir, "protected_backup_" + local_timestamp14(clock_now()));
        std::string kept = base;
        for (int n = 2; files::entry_exists(platform::to_path(kept)); ++n) {
            kept = base + "_" + std::to_string(n);
        }
        const fs::path from = platform::to_path(backup_dir);
        const fs::path to = platform::to_path(kept);
        if (files::rename(from, to)) {
            try {
                files::copy_tree(from, to);
            } catch (const FileSystemError&) {
                throw RestoreError(std::string(error.what()) + ". The backup of your protected folders is in " +
                                       backup_dir,
                                   backup_dir);
            }
        }
        throw RestoreError(std::string(error.what()) + ". The backup of your protected folders was kept in " + kept,
                           kept);
    }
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
