#pragma once

// File utilities for the game installation: copying named items into a backup folder and back,
// extracting a ZIP archive without chosen top-level folders, checking an extraction against its
// archive, measuring folders, removing a temporary folder and creating a set of folders. The
// backup, the restore and the extraction are the shared ones of tree_operations.h, with a warning
// line for each failing item.
//
// Names that come from outside (items, archive entries, relative folder paths) are joined to the
// folder they belong to only when they name something inside it: relative, "/" between their
// components, no ".." or "." component, no backslash, no colon (drive letters), no control
// characters, no component ending in a dot or a space (Windows drops those, so "conf." would be
// "conf"), and no existing link on the way that could lead elsewhere. A refused name is reported
// or skipped the way each operation reports a failing item.

#include "base/published.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora {

// One copied or found item.
struct ItemInfo
{
    std::string name; // as passed, relative to its folder
    std::string type; // "directory" for a folder, "file" otherwise
    std::uint64_t size = 0;

    nlohmann::ordered_json to_json() const;
};

// What create_backup copied.
struct BackupInfo
{
    // Local time when the backup started, YYYY-MM-DDTHH:MM:SS with ".ffffff" unless zero.
    std::string timestamp;
    std::vector<ItemInfo> backed_up_items; // in the order tried
    std::string backup_path;               // as passed
    // The items that existed but could not be copied, or whose name was refused; not part of the
    // JSON record.
    std::vector<std::string> failed_items;

    nlohmann::ordered_json to_json() const;
};

// What extract_zip_selective wrote and left out, entry names in archive order.
struct ExtractionResult
{
    std::vector<std::string> extracted_files;
    std::vector<std::string> skipped_files;
    // The entries that could not be written; not part of the JSON record.
    std::vector<std::string> failed_files;

    nlohmann::ordered_json to_json() const;
};

// A folder's totals and the protected items directly in it.
struct DirectoryInfo
{
    std::string path; // as passed
    bool exists = true;
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::uint64_t folder_count = 0; // the folder itself not counted
    std::vector<ItemInfo> protected_items_present;
    // The folder's own modification time in local time, in the form of BackupInfo::timestamp; no
    // value when it cannot be read (null in JSON).
    std::optional<std::string> last_modified;

    nlohmann::ordered_json to_json() const;
};

// How an extracted folder compares with its archive.
struct VerificationInfo
{
    bool success = true;
    std::vector<std::string> missing_files;
    std::vector<std::string> corrupted_files;
    std::uint64_t total_files_in_zip = 0;
    std::uint64_t total_files_extracted = 0;

    nlohmann::ordered_json to_json() const;
};

// The core owns one for the life of the process and gives it a copy of its protected list
// whenever that list changes. Operations run on the caller's thread; the list is published as a
// whole value, so another thread may replace it meanwhile.
class FileManager
{
public:
    FileManager();

    std::vector<std::string> protected_folders() const { return protected_folders_.get(); }
    void set_protected_folders(std::vector<std::string> folders) { protected_folders_.set(std::move(folders)); }
    const std::vector<std::string>& protected_files() const { return protected_files_; }

    // Creates backup_dir with its parents (FileSystemError when it cannot), then copies each item
    // of source_dir that exists (default list: protected_folders) to backup_dir, keeping times and
    // permissions: a folder as a whole tree, which fails when its copy already exists, a file over
    // an existing one. A failing or refused item prints "Warning: Could not backup {item_name}:
    // {error}" and is not listed; missing items are passed over silently.
    BackupInfo create_backup(const std::string& source_dir,
                             const std::string& backup_dir,
                             const std::optional<std::vector<std::string>>& folders_to_backup = std::nullopt);

    // No value when backup_dir does not exist. Otherwise each item backup_dir holds (default list:
    // protected_folders) replaces whatever target_dir holds under its name, and the names restored
    // are returned; the backup stays. The copy is made beside the target first and takes its
    // place only once complete, so a copy that fails leaves the target's item as it was. A failing
    // or refused item prints "Warning: Could not restore {item_name}: {error}", is not listed, and
    // is added to `failed_items` when given. A replaced item that cannot be removed once the copy
    // is in place stays under its moved-aside name, with "Warning: Could not remove {path}, which
    // the restore replaced: {error}".
    std::optional<std::vector<std::string>>
    restore_backup(const std::string& backup_dir,
                   const std::string& target_dir,
                   const std::optional<std::vector<std::string>>& items_to_restore = std::nullopt,
                   std::vector<std::string>* failed_items = nullptr);

    // Writes the archive's entries below extract_to, except those under an excluded top-level
    // folder (default: protected_folders; the name followed by a separator at the start of the
    // entry name, case-sensitive) and those whose name is refused, which are listed as skipped.
    // "\" in an entry name separates components as "/" does, and empty and "." components are
    // dropped ("./data//a" is written as data/a).
    // An entry that cannot be written prints "Warning: Could not extract {member}: {error}" and
    // stands in neither list. Throws ArchiveError, before anything is written, when the archive
    // cannot be opened.
    ExtractionResult
    extract_zip_selective(const std::string& zip_path,
                          const std::string& extract_to,
                          const std::optional<std::vector<std::string>>& exclude_folders = std::nullopt);

    // Bytes of all files below a folder, links to folders not followed; 0 for a missing path or a
    // file. Never fails.
    static std::uint64_t get_directory_size(const std::string& directory);

    // No value when directory does not exist. A failure prints "Error getting directory info:
    // {error}" and gives the record as filled so far.
    std::optional<DirectoryInfo> get_directory_info(const std::string& directory) const;

    // Removes temp_dir with everything below it: true when it existed and was removed, false when
    // it did not exist (silently) or could not be removed ("Warning: Could not clean up temp
    // files: {error}"; what the removal left stays). A link or a file of that name is left alone.
    static bool cleanup_temp_files(const std::string& temp_dir);

    // Compares extract_dir with the archive's file entries, placed as the extraction places them;
    // an archive that cannot be read prints "Error during extraction verification: {error}" and
    // gives success false. An entry whose name is refused has no place in the folder and counts as
    // missing.
    static VerificationInfo verify_extraction(const std::string& zip_path, const std::string& extract_dir);

    // Creates base_dir/path with its parents for each relative path in order and returns the full
    // paths that exist afterwards; a failing or refused one prints "Warning: Could not create
    // directory {dir_path}: {error}" and is left out.
    static std::vector<std::string> create_directory_structure(const std::string& base_dir,
                                                               const std::vector<std::string>& structure);
    // The same for the keys of a JSON object in order, or the strings of a JSON array. Throws
    // LauncherError for any other value.
    static std::vector<std::string> create_directory_structure(const std::string& base_dir,
                                                               const nlohmann::ordered_json& structure);

private:
    Published<std::vector<std::string>> protected_folders_;
    const std::vector<std::string> protected_files_;
};

} // namespace kelmora
