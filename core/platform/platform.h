#pragma once

// Everything the launcher takes from the operating system that differs between Windows and the
// POSIX systems it is built and tested on. Strings are UTF-8 on every platform.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelmora::platform {

// The value of an environment variable, the name compared without regard to case as Windows
// does. On POSIX systems APPDATA and USERPROFILE, which Windows always defines, fall back to
// $XDG_DATA_HOME (else ~/.local/share) and $HOME when they are not set.
std::optional<std::string> get_env(std::string_view name);

// Sets (or, without a value, removes) an environment variable of this process.
void set_env(const std::string& name, const std::optional<std::string>& value);

// Replaces every %NAME% by the variable's value (get_env); a reference to a variable that is not
// defined stays as written, percent signs included.
std::string expand_env(std::string_view text);

// The native path separator: '\' on Windows, '/' elsewhere.
char path_separator();

// Joins two path parts with the native separator, without doubling one already at the end of
// the left part. An empty left part gives the right part.
std::string join_path(std::string_view left, std::string_view right);

template <class... Parts>
std::string join_path(std::string_view left, std::string_view right, Parts&&... more)
{
    return join_path(join_path(left, right), std::forward<Parts>(more)...);
}

// UTF-8 text to a file-system path and back.
std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& path);

// The running executable's full path; empty when the system does not tell it.
std::string executable_path();

// The folder of the running executable.
std::string executable_dir();

// The per-user temporary folder.
std::string temp_dir();

// Creates a new, uniquely named folder in the temporary folder and returns its path.
std::string make_temp_dir(std::string_view prefix);

// Creates a new, uniquely named empty file with the given suffix in the temporary folder and
// returns its path.
std::string make_temp_file(std::string_view prefix, std::string_view suffix);

// Starts a program as a detached process in the working folder, with its own path as the only
// element of its command line. It keeps running when this process ends. Throws LauncherError
// with the operating system's message when it cannot be started.
// Outside Windows, a Windows program (a file that begins with "MZ") starts through Wine: the
// program that KELMORA_WINE names (a path, or a name on the PATH), else `wine` on the PATH, given
// the program's path. Without a Wine it throws LauncherError: the program's file name, a space and
// windows_program_needs_wine.
void start_detached(const std::string& program, const std::string& working_dir);

// Why a Windows program could not start outside Windows.
inline constexpr std::string_view windows_program_needs_wine =
    "is a Windows program, and no Wine was found to start it: install Wine (the wine package), "
    "or set KELMORA_WINE to the Wine program";

// Lets a file run as a program where the file system records that (POSIX execute permission,
// given to whoever may read it); nothing to do on Windows.
void mark_executable(const std::string& path);

// Flushes a written file to the storage device; false on failure.
bool flush_to_disk(std::FILE* file);

// Decodes bytes of text in the system's default (ANSI) code page into UTF-8; no value when the
// bytes are not valid text in that code page.
std::optional<std::string> decode_system_text(std::string_view bytes);

// Encodes UTF-8 text in the system's default (ANSI) code page, the inverse of decode_system_text;
// no value when the text holds a character that code page cannot represent.
std::optional<std::string> encode_system_text(std::string_view utf8);

// Lets the calling thread give way to the program's other threads (the window) while the
// processors are busy; background work (downloads, extraction, removal) calls it first. It only
// ever lowers the priority, so calling it again changes nothing. Nothing happens where the system
// has no per-thread priority.
void lower_thread_priority();

// True when both existing paths lie on one volume (file system); true as well when that cannot
// be told, so that a caller adding up the space it needs on each errs on the safe side.
bool same_volume(const std::string& a, const std::string& b);

// Whether the file system compares names without regard to case (Windows), so that "Conf" and
// "conf" name one entry.
bool names_ignore_case();

// Whether two names of entries are one name on this file system: equal, or on Windows equal
// without regard to case.
bool same_entry_name(std::string_view a, std::string_view b);

// Whether the system can create an entry at this path: its whole length and each component's
// within the limits (on Windows the classic 260-character path, which programs without long-path
// support, the game client among them, are held to; elsewhere PATH_MAX and NAME_MAX).
bool path_fits(std::string_view path);

// Opens a file with a C stdio mode ("wb", "wbx", "rb"). On Windows the file stays open to other
// programs for reading and writing, as fopen opens files elsewhere. Null with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Opens an existing file for reading in binary mode, only when it is a regular file (a link to one
// counts): a folder, a FIFO, a device or a socket is refused without waiting on it (a FIFO with no
// writer would block an ordinary open forever) and gives std::errc::invalid_argument. Null with
// `error` set on failure.
std::FILE* open_regular_file(const std::filesystem::path& path, std::error_code& error);

// Removes one file, link or empty folder (a link itself, never its target). On Windows a read-only
// file goes too, as Windows' own C++ library removes it (mingw's refuses: access denied).
std::error_code remove_entry(const std::filesystem::path& path);

// Copies a file's bytes to `to`, replacing a file already there. On Windows through the system
// (CopyFileW): mingw's C++ library refuses to replace an existing file ("File exists").
std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames an entry, replacing an existing file of the new name (which Windows' rename does not).
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// True for the errors that mean "access denied": no permission, or the file is in use (a running
// program's executable; on Windows also a file another program holds open or has locked).
bool is_access_denied(const std::error_code& error);

// The modification time of the entry itself (of a link, not its target), as a count that only
// compares with others of its kind; 0 when the entry does not exist.
std::int64_t own_modification_time(const std::filesystem::path& path);

// The modification time of a file or folder (a link's target), and setting it. On Windows through
// the system's own calls (GetFileTime, SetFileTime) to its full precision: the C++ library there
// reads and sets whole seconds only, and cannot set a folder's time at all.
std::filesystem::file_time_type modification_time(const std::filesystem::path& path, std::error_code& error);
std::error_code set_modification_time(const std::filesystem::path& path, std::filesystem::file_time_type time);

// The local calendar time of a moment, in the system's time zone.
std::tm local_time(std::time_t seconds);

// True where TLS certificates are checked against the operating system's own store (Windows)
// rather than the CA bundle the HTTP library finds.
bool uses_system_certificate_store();

// The script that puts a downloaded launcher in place of the running one: its file name in the
// temporary folder and its bytes.
struct UpdateScript
{
    std::string file_name;
    std::string bytes;
};

// Composes the update script for replacing `current_exe` by `update_file`. On Windows it is
// launcher_update.bat: it waits (about three minutes at most) for the process `launcher_pid` (when
// positive) to end, as tasklist shows it, copies the file over the executable, retrying each second
// within that bound while the copy fails (as it does while the executable still runs), starts it
// and deletes the file and itself; paths are written in the OEM code page, the one the command
// shell reads batch files in, a "%" doubled, and a path that code page cannot hold is given in its
// short 8.3 form (LauncherError when neither works). Elsewhere it is
// launcher_update.sh: it waits (at most 30 seconds) for the process `launcher_pid` to end,
// replaces the executable in one rename keeping its permission bits, starts it without arguments
// in `working_dir`, then deletes the downloaded file, its signature ("{update_file}.sig") and
// itself; its messages go to the inherited output, and a reader gone from there does not stop it.
UpdateScript update_script(const std::string& update_file,
                           const std::string& current_exe,
                           long launcher_pid,
                           const std::string& working_dir);

// Starts a written update script without waiting for it: through the command shell in a console
// window of its own on Windows, as a detached program elsewhere. Throws LauncherError.
void start_update_script(const std::string& script_path, const std::string& working_dir);

// What the name of a launcher release's executable for this system holds, lower-case ("linux" on
// Linux); empty where the first ".exe" asset is the one.
std::string_view launcher_asset_marker();

// This process's id, and its working folder.
long current_process_id();

// --- Command-line programs ---

// The program's arguments in UTF-8, without the program's own name (Windows: from the wide
// command line, whatever the code page; elsewhere argv as given).
std::vector<std::string> utf8_arguments(int argc, char* argv[]);
// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();
// Calls `action` once, on a thread of its own, when the user interrupts the program: Ctrl+C (and
// SIGTERM on POSIX; closing the console on Windows). A second interrupt ends the program at once
// with status 130. Call it before the program starts any other thread: on POSIX the signals are
// blocked for every thread and taken by one waiting thread.
void call_on_interrupt(std::function<void()> action);
std::string current_dir();

// --- Locks between processes ---

// An exclusive lock on a file, held until this object goes (or the process ends, however it ends:
// the system lets go of it then, so a crash leaves no stale lock). The file stays; programs this
// process starts do not inherit the lock.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing and takes its lock without waiting. No value when another
    // process (or another FileLock of this one) holds it; `error` tells why otherwise (the folder
    // is missing or read-only), and is cleared when the lock is taken or simply held elsewhere.
    static std::optional<FileLock> try_lock(const std::string& path, std::error_code& error);

    bool held() const { return handle_ != invalid_handle; }

private:
    static constexpr std::intptr_t invalid_handle = -1;
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    // Closes the system's handle, which lets go of the lock.
    static void close(std::intptr_t handle);
    std::intptr_t handle_ = invalid_handle;
};

} // namespace kelmora::platform
