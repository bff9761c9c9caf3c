#pragma once

// The launcher's file-system calls that change the disk: removing, renaming, creating folders and
// opening files for writing, all through one fault seam, and the free space of a volume.
//
// Tests run as root, which ignores permissions, so a test makes a removal, a rename or an open for
// writing fail for a chosen path with a chosen error through the fault hook instead.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// --- Opening for writing ---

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

} // namespace kelmora::files
