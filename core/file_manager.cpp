/*
 * Carries out FileManager's operations. The backup, restore and selective extraction pass their
 * item lists to the shared tree operations and turn each failing item into a warning line.
 * Measuring, verifying, cleanup and folder creation work here directly on std::filesystem with
 * error codes. One stack-based walk gives the byte, file and folder totals that both
 * get_directory_size and get_directory_info use. Names from outside reach the disk only through
 * allowed_place or place_inside, which give no place or throw for a refused name. Each operation
 * that falls back to the default list takes one copy of it through protected_folders().
 */
#include "file_manager.h"

#include "archive/zip_reader.h"
#include "base/clock.h"
#include "base/console.h"
#include "base/errors.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "protected_names.h"
#include "time_stamps.h"
#include "tree_operations.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// Any error reading the size gives 0. Without the check, the error-code overload of fs::file_size
// would return static_cast<uintmax_t>(-1), which would swamp any total it is added to.
std::uint64_t file_size_or_zero(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(platform::to_path(path), error);
    return error ? 0 : size;
}

// Sums gathered by walk; folders never includes the top folder itself.
struct Totals
{
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
};

// Walks a folder tree without following links to folders (a link to a folder counts as a folder
// and is not entered). A file whose size cannot be read adds 0 bytes; a folder that cannot be
// listed is passed over.
Totals walk(const fs::path& top)
{
    Totals totals;
    // An explicit stack of folders still to list, instead of recursion, so a deep tree cannot
    // exhaust the call stack; the visiting order does not matter for the sums.
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        // increment(error) avoids the throwing operator++. The loop stops at the first listing
        // error, so a folder that fails partway keeps the counts of the entries already seen.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code entry_error;
            // is_directory follows links, so a link to a folder lands here. An entry whose type
            // cannot be read returns false and falls through, counted as a file.
            if (it->is_directory(entry_error)) {
                ++totals.folders;
                // entry_error is reused: when is_symlink fails, the folder is counted but not
                // entered, as a link would be.
                if (!it->is_symlink(entry_error) && !entry_error) {
                    pending.push_back(it->path());
                }
                continue;
            }
            ++totals.files;
            // directory_entry::file_size follows links, so a link to a file adds its target's
            // size. A failure adds 0, but the file stays counted.
            const std::uintmax_t size = it->file_size(entry_error);
            if (!entry_error) {
                totals.size += size;
            }
        }
    }
    return totals;
}

// A file time as a system-clock time. The standard lets a library's file clock convert through
// the system clock or through UTC; both forms are written so that either kind of library compiles.
template <class FileClock = std::chrono::file_clock, class UtcClock = std::chrono::utc_clock>
Clock::time_point system_time_of(typename FileClock::time_point time)
{
    // The other branch depends on FileClock, so it is never instantiated when this one is chosen.
    // time_point_cast truncates to Clock's duration.
    if constexpr (requires { FileClock::to_sys(time); }) {
        return std::chrono::time_point_cast<Clock::duration>(FileClock::to_sys(time));
    } else {
        return std::chrono::time_point_cast<Clock::duration>(UtcClock::to_sys(FileClock::to_utc(time)));
    }
}

// Decides folder or file from the status the caller already read, so the type is not queried
// again. A folder gets its whole tree's byte total; anything else gets its file size, or 0.
ItemInfo item_info(const std::string& name, const std::string& path, const fs::file_status& status)
{
    if (fs::is_directory(status)) {
        return ItemInfo{name, "directory", FileManager::get_directory_size(path)};
    }
    return ItemInfo{name, "file", file_size_or_zero(path)};
}

nlohmann::ordered_json items_json(const std::vector<ItemInfo>& items)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back(item.to_json());
    }
    return list;
}

} // namespace

// --- Records ---

nlohmann::ordered_json ItemInfo::to_json() const
{
    // ordered_json keeps keys in insertion order, so the record always lists name, type, size in
    // that order; the other to_json methods rely on the same.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = name;
    json["type"] = type;
    json["size"] = size;
    return json;
}

nlohmann::ordered_json BackupInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["timestamp"] = timestamp;
    json["backed_up_items"] = items_json(backed_up_items);
    json["backup_path"] = backup_path;
    return json;
}

nlohmann::ordered_json ExtractionResult::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["extracted_files"] = extracted_files;
    json["skipped_files"] = skipped_files;
    return json;
}

nlohmann::ordered_json DirectoryInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = path;
    json["exists"] = exists;
    json["size"] = size;
    json["file_count"] = file_count;
    json["folder_count"] = folder_count;
    json["protected_items_present"] = items_json(protected_items_present);
    // A missing time is written as JSON null rather than left out, so the key is always present.
    json["last_modified"] = last_modified ? nlohmann::ordered_json(*last_modified) : nlohmann::ordered_json(nullptr);
    return json;
}

nlohmann::ordered_json VerificationInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["success"] = success;
    json["missing_files"] = missing_files;
    json["corrupted_files"] = corrupted_files;
    json["total_files_in_zip"] = total_files_in_zip;
    json["total_files_extracted"] = total_files_extracted;
    return json;
}

// --- FileManager ---

// The core replaces the first list with its own whenever its own changes.
FileManager::FileManager()
    : protected_folders_(file_manager_start_folders()), protected_files_(kelmora::protected_files())
{}

BackupInfo FileManager::create_backup(const std::string& source_dir,
                                      const std::string& backup_dir,
                                      const std::optional<std::vector<std::string>>& folders_to_backup)
{
    BackupInfo info;
    // Taken before any copying, so the time marks when the backup started rather than when it
    // ended.
    info.timestamp = local_iso8601(clock_now());
    info.backup_path = backup_dir;
    // The callback both prints the warning and records the item in info.failed_items; it captures
    // info by reference.
    const auto warn = [&](const std::string& item, const std::exception& error) {
        console_line("Warning: Could not backup " + item + ": " + error.what());
        info.failed_items.push_back(item);
    };
    const auto copied =
        backup_items(source_dir, backup_dir, folders_to_backup ? *folders_to_backup : protected_folders(), warn);
    for (const auto& item : copied) {
        // backup_items returns only the items it copied, each with its source path and the status
        // it read, which item_info turns into a sized record.
        info.backed_up_items.push_back(item_info(item.name, item.source, item.status));
    }
    return info;
}

std::optional<std::vector<std::string>>
FileManager::restore_backup(const std::string& backup_dir,
                            const std::string& target_dir,
                            const std::optional<std::vector<std::string>>& items_to_restore,
                            std::vector<std::string>* failed_items)
{
    RestorePolicy policy;
    policy.transfer = Transfer::copy;
    // failed_items may be null, so the callback checks it on each call.
    policy.on_failure = [&](const std::string& item, const std::exception& error) {
        console_line("Warning: Could not restore " + item + ": " + error.what());
        if (failed_items != nullptr) {
            failed_items->push_back(item);
        }
    };
    policy.on_aside_left = [](const std::string& aside, const std::error_code& error) {
        console_line("Warning: Could not remove " + aside + ", which the restore replaced: " + error.message());
    };
    return restore_items(backup_dir, target_dir, items_to_restore ? *items_to_restore : protected_folders(), policy);
}

ExtractionResult FileManager::extract_zip_selective(const std::string& zip_path,
                                                    const std::string& extract_to,
                                                    const std::optional<std::vector<std::string>>& exclude_folders)
{
    ExtractionChoices choices;
    // outside_top_folders turns the excluded top-level names into the keep rule that
    // extract_entries applies to each entry.
    choices.keep = outside_top_folders(exclude_folders ? *exclude_folders : protected_folders());
    choices.on_failure = [](const std::string& member, const std::exception& error) {
        console_line("Warning: Could not extract " + member + ": " + error.what());
    };
    // The reader is opened before anything is extracted, so an archive that cannot be opened
    // throws here with nothing written.
    const ZipReader reader(zip_path);
    ExtractedEntries entries = extract_entries(reader, extract_to, choices);
    ExtractionResult result;
    result.extracted_files = std::move(entries.written);
    result.skipped_files = std::move(entries.skipped);
    result.failed_files = std::move(entries.failed);
    return result;
}

std::uint64_t FileManager::get_directory_size(const std::string& directory)
{
    const fs::path path = platform::to_path(directory);
    std::error_code error;
    // A missing path, a file or an unreadable status all give 0 without walking; is_directory
    // follows a link, so a link to a folder is walked.
    return fs::is_directory(path, error) ? walk(path).size : 0;
}

std::optional<DirectoryInfo> FileManager::get_directory_info(const std::string& directory) const
{
    const fs::path path = platform::to_path(directory);
    std::error_code error;
    // exists with an error code returns false on error, so an unreadable path is reported as
    // absent instead of throwing.
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    DirectoryInfo info;
    info.path = directory;
    // On an exception the record keeps what was filled so far, for example the totals without the
    // protected items. error is reused, and each step checks it right after its own call.
    try {
        const fs::file_time_type modified = platform::modification_time(path, error);
        if (!error) {
            info.last_modified = local_iso8601(system_time_of(modified));
        }
        if (fs::is_directory(path, error)) {
            const Totals totals = walk(path);
            info.size = totals.size;
            info.file_count = totals.files;
            info.folder_count = totals.folders;
        }
        std::vector<std::string> names = protected_folders();
        names.insert(names.end(), protected_files_.begin(), protected_files_.end());
        for (const auto& name : names) {
            // A refused name gives no place and is skipped. fs::status then follows a link to its
            // target, so a link that leads nowhere does not exist and is not listed.
            const auto place = allowed_place(directory, name, LastComponent::may_be_link);
            if (!place) {
                continue;
            }
            const fs::file_status status = fs::status(platform::to_path(*place), error);
            if (fs::exists(status)) {
                info.protected_items_present.push_back(item_info(name, *place, status));
            }
        }
    } catch (const std::exception& failure) {
        console_line(std::string("Error getting directory info: ") + failure.what());
    }
    return info;
}

bool FileManager::cleanup_temp_files(const std::string& temp_dir)
{
    const fs::path path = platform::to_path(temp_dir);
    std::error_code error;
    if (!fs::exists(path, error)) {
        return false; // missing, or a link that leads nowhere
    }
    // symlink_status does not follow the link, so a link to a folder is refused here instead of
    // removing the folder it leads to.
    if (fs::symlink_status(path, error).type() != fs::file_type::directory) {
        console_line("Warning: Could not clean up temp files: " + temp_dir + " is a link or a file, not a folder");
        return false;
    }
    // remove_tree reports failure through the returned error code, which converts to true when
    // set.
    if (auto removal_error = files::remove_tree(path)) {
        console_line("Warning: Could not clean up temp files: " + temp_dir + ": " + removal_error.message());
        return false;
    }
    return true;
}

VerificationInfo FileManager::verify_extraction(const std::string& zip_path, const std::string& extract_dir)
{
    VerificationInfo info;
    try {
        const ZipReader reader(zip_path);
        // Folder entries are left out, so total_files_in_zip counts files only: entries data/ and
        // data/a.txt give 1.
        std::vector<const ZipEntry*> file_entries;
        for (const auto& entry : reader.entries()) {
            if (!entry.is_folder) {
                file_entries.push_back(&entry);
            }
        }
        info.total_files_in_zip = file_entries.size();
        for (const ZipEntry* entry : file_entries) {
            // A refused name has no place in the folder: extraction never writes it.
            const std::optional<std::string> relative = entry_place_name(entry->name);
            // allowed_place gives no value for a refused place; a refused or missing place is
            // reported as missing.
            const auto place = relative ? allowed_place(extract_dir, *relative, LastComponent::no_link) : std::nullopt;
            std::error_code error;
            const fs::file_status status = place ? fs::status(platform::to_path(*place), error) : fs::file_status();
            if (!place || !fs::exists(status)) {
                info.missing_files.push_back(entry->name);
                continue;
            }
            // An item that is found counts as extracted even when its type or size turns out
            // wrong, so total_files_extracted less corrupted_files gives the files that match.
            ++info.total_files_extracted;
            // A folder where the file belongs is not the file.
            if (fs::is_directory(status)) {
                info.corrupted_files.push_back(entry->name);
                continue;
            }
            const std::uintmax_t size = fs::file_size(platform::to_path(*place), error);
            // A size that cannot be read is not marked corrupted; only a readable size that
            // differs from entry->size is.
            if (!error && size != entry->size) {
                info.corrupted_files.push_back(entry->name);
            }
        }
    } catch (const std::exception& error) {
        console_line(std::string("Error during extraction verification: ") + error.what());
        // The lists keep what was filled before the exception; the check below still runs, so
        // success is false after a throw or when either list is non-empty.
        info.success = false;
    }
    if (!info.missing_files.empty() || !info.corrupted_files.empty()) {
        info.success = false;
    }
    return info;
}

std::vector<std::string> FileManager::create_directory_structure(const std::string& base_dir,
                                                                 const std::vector<std::string>& structure)
{
    std::vector<std::string> created;
    for (const auto& relative : structure) {
        // Set to the plain join first, so the warning can name a path even when place_inside
        // throws for a refused name.
        std::string dir_path = platform::join_path(base_dir, relative);
        try {
            dir_path = place_inside(base_dir, relative, LastComponent::no_link);
            std::error_code error;
            // create_directories reports no error when the folder already exists, so an existing
            // folder is listed too. The error becomes a FileSystemError, so every failure takes
            // the one warning path.
            fs::create_directories(platform::to_path(dir_path), error);
            if (error) {
                throw FileSystemError(error.message());
            }
            created.push_back(dir_path);
        } catch (const std::exception& failure) {
            console_line("Warning: Could not create directory " + dir_path + ": " + failure.what());
        }
    }
    return created;
}

std::vector<std::string> FileManager::create_directory_structure(const std::string& base_dir,
                                                                 const nlohmann::ordered_json& structure)
{
    std::vector<std::string> paths;
    if (structure.is_object()) {
        // Only the keys are used and their values are ignored: {"a": {}, "b/c": 1} creates a, then
        // b/c.
        for (const auto& member : structure.items()) {
            paths.push_back(member.key());
        }
    } else if (structure.is_array()) {
        for (const auto& element : structure) {
            // All paths are collected before any folder is made, so one non-string element throws
            // with nothing created.
            if (!element.is_string()) {
                throw LauncherError("A folder structure lists folder paths as strings");
            }
            paths.push_back(element.get<std::string>());
        }
    } else {
        throw LauncherError("A folder structure is a list of folder paths or an object whose keys are folder paths");
    }
    return create_directory_structure(base_dir, paths);
}

} // namespace kelmora
