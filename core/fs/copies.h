#pragma once

// Copies of files and folders that keep modification times and permissions.

#include <cstdint>
#include <filesystem>

namespace kelmora::files {

// Copies one file, replacing an existing file, and gives the copy the source's modification time
// and permissions. Throws FileSystemError.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a folder with everything inside it to `to`, which must not exist yet. Links inside are
// followed and what they point to is copied (a link back to a folder being copied is reported,
// not followed round). Goes on past items that fail and then throws one FileSystemError that
// lists them. Folders and files keep their modification times and permissions.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// copy_tree for a folder (links followed), copy_file for anything else.
void copy_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// The modification time of the entry itself (of a link, not its target), as a count that only
// compares with others of its kind; 0 when the entry does not exist.
std::int64_t own_modification_time(const std::filesystem::path& path);

} // namespace kelmora::files
