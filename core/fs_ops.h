#pragma once

// The few file-system calls of the core that tests need to see fail: removing and renaming
// entries and opening a file for writing. Tests run as root, which ignores permissions, so a test
// makes one of these fail for a chosen path with a chosen error through the fault hook instead.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace kelmora::fs_ops {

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

// Creates or truncates a file for writing, unbuffered, so a full disk shows at the write that
// meets it. Returns null with `error` set on failure.
std::FILE* open_for_writing(const std::filesystem::path& path, std::error_code& error);

// True for the errors that mean "access denied": no permission, or the file is in use (a running
// program's executable, a file another program holds open on Windows).
bool is_access_denied(const std::error_code& error);

// True when an entry of that name exists, a link counted as itself even when it points nowhere.
bool entry_exists(const std::filesystem::path& path);

} // namespace kelmora::fs_ops
