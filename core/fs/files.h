#pragma once

// The launcher's file-system module: removing, renaming and opening files through one fault seam,
// whole-file reads and atomic replacement, and copies that keep times and permissions.
//
// Tests run as root, which ignores permissions, so a test makes a removal, a rename or an open for
// writing fail for a chosen path with a chosen error through the fault hook instead.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kelmora::files {

enum class Operation
{
    remove,
    rename,
    open_for_writing,
};

// Called before each operation with its path (for a rename, the source). An error it returns
// makes the operation fail with that error without touching the disk; an empty error lets it run.
using FaultHook = std::function<std::error_code(Operation operation, const std::filesystem::path& path)>;

// Installs a fault hook (tests); an empty function removes it.
void set_fault_hook_for_testing(FaultHook hook);

// Stands in for the system's answer to available_space (tests: a small volume).
using SpaceHook = std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)>;
void set_space_hook_for_testing(SpaceHook hook);

// The bytes this program may still write on the folder's volume; no value when the system does
// not tell.
std::optional<std::uintmax_t> available_space(const std::filesystem::path& folder);

// --- Removing and renaming ---

// Removes one file, link or empty folder; a link is removed, never its target.
std::error_code remove(const std::filesystem::path& path);

// Removes an entry with everything inside it, never following a link. Stops at the first item that
// cannot be removed: what was removed before stays removed. A missing entry is no error.
std::error_code remove_tree(const std::filesystem::path& path);

// Removes what can be removed of an entry: items that fail are skipped and stay, together with the
// folders that hold them.
void remove_tree_best_effort(const std::filesystem::path& path);

// Renames an entry, replacing an existing file of the new name.
std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);

// True for the errors that mean "access denied": no permission, or the file is in use (a running
// program's executable, a file another program holds open on Windows).
bool is_access_denied(const std::error_code& error);

// True when an entry of that name exists, a link counted as itself even when it points nowhere.
bool entry_exists(const std::filesystem::path& path);

// Creates a folder with its missing parents; an existing folder is fine. Throws FileSystemError
// "Could not create folder {path}: {error}".
void create_folders(const std::string& path);

// --- Writing ---

enum class OpenMode
{
    // Creates the file or empties an existing one.
    replace,
    // Creates the file; fails when an entry of that name exists.
    create_new,
};

// Opens a file for writing in binary mode, unbuffered, so a full disk shows at the write that meets
// it (a caller that wants a buffer gives it one with setvbuf before writing). Returns null with
// `error` set on failure.
std::FILE*
open_for_writing(const std::filesystem::path& path, std::error_code& error, OpenMode mode = OpenMode::replace);

// A whole file's bytes; no value when it cannot be opened or read (a folder, no permission).
std::optional<std::string> read_file_bytes(const std::string& path);

// The whole content of a file that is a regular file of at most max_size bytes (a link to one
// counts). Anything else is refused at once, without reading past the limit or waiting on the
// entry: throws FileSystemError "{path} is not a regular file" (a folder, a FIFO, a device, a
// socket), "{path} is larger than {max_size} bytes", or "Could not read {path}: {error}".
std::string read_regular_file(const std::string& path, std::size_t max_size);

// Replaces a file's whole content atomically: the bytes go to a sibling temporary file, which is
// flushed to disk and renamed over the target, so a crash or a full disk never leaves half a
// file. The target's folder must exist. Throws FileSystemError on failure, with the target left
// as it was.
void write_file_atomically(const std::string& path, std::string_view bytes);

// --- Copying with times and permissions ---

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
