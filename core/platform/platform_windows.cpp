/*
 * Implements the platform functions for Windows on the wide-character Win32 API: callers pass and
 * receive UTF-8, and the widen and narrow helpers convert to and from the UTF-16 the system uses.
 * Failures reach callers either as std::error_code values, taken from GetLastError or the standard
 * filesystem library, or as FileSystemError and LauncherError exceptions carrying the system's
 * message text. For self-update, update_script returns a batch script's file name and text, and
 * start_update_script later runs the file at a given path in its own console. That script waits
 * for this process to exit before copying the new executable over. call_on_interrupt stores an
 * action in a function-local static and installs the console handler that reads it.
 */
#include "platform/platform.h"

#include "base/errors.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::platform {

namespace {

// Converts in two calls: the first, with no buffer, returns the count of UTF-16 units needed, and
// the second fills a string of exactly that size. Lengths are passed explicitly, so the result has
// no terminating null and embedded nulls survive.
std::wstring widen(std::string_view utf8)
{
    // Returns early because a zero input length makes MultiByteToWideChar fail instead of
    // reporting zero units.
    if (utf8.empty()) {
        return {};
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// The same two-call pattern as widen, in the other direction.
std::string narrow(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                          nullptr);
    return utf8;
}

// The calling thread's last system error as an error code.
std::error_code last_error()
{
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// The system's message for an error code, without the line end Windows puts after it.
std::string system_error_text(DWORD error)
{
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through the pointer it is given, hence the cast of &buffer; that memory is released with
    // LocalFree.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A zero length means the system has no message for the code, so the text becomes "Error "
    // followed by the code in decimal.
    std::string text = length ? narrow(std::wstring_view(buffer, length)) : "Error " + std::to_string(error);
    if (buffer) {
        ::LocalFree(buffer);
    }
    // Trailing spaces are removed along with the line end.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Builds eight characters from 36 letters and digits, giving 36^8 (about 2.8 trillion) names;
// sizeof alphabet - 1 leaves out the terminating null so it is never picked.
std::string random_suffix()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += alphabet[device() % (sizeof alphabet - 1)];
    }
    return suffix;
}

} // namespace

// Tells an unset variable (nullopt) from one set to an empty value (empty string). Both make the
// first call return 0, so the last error, cleared just before, decides between them.
std::optional<std::string> get_env(std::string_view name)
{
    // Windows compares variable names without regard to case itself.
    const std::wstring wide_name = widen(name);
    ::SetLastError(ERROR_SUCCESS);
    // With no buffer, the call returns the size needed, including the terminating null.
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        // Any zero without ERROR_ENVVAR_NOT_FOUND is taken as a variable that is present but
        // empty.
        return std::string();
    }
    std::wstring value(needed, L'\0');
    // The filling call returns the count written without the null, so the resize drops the
    // terminator; for example, "abc" needs 4 and writes 3.
    const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    value.resize(written);
    return narrow(value);
}

// An empty optional passes a null value, which deletes the variable; failures are ignored. The
// widened temporaries live until the end of the full expression, so their c_str pointers stay
// valid during the call.
void set_env(const std::string& name, const std::optional<std::string>& value)
{
    ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

char path_separator()
{
    return '\\';
}

std::filesystem::path to_path(std::string_view utf8)
{
    return std::filesystem::path(widen(utf8));
}

std::string from_path(const std::filesystem::path& path)
{
    return narrow(path.native());
}

std::string executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small, GetModuleFileNameW truncates the path and returns the
        // buffer's size. A length equal to the size therefore means trying again with twice the
        // space, and a smaller length is the whole path.
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return from_path(std::filesystem::path(buffer));
}

std::string executable_dir()
{
    return from_path(to_path(executable_path()).parent_path());
}

std::string temp_dir()
{
    wchar_t buffer[MAX_PATH + 2];
    // MAX_PATH + 2 units is the most GetTempPathW's result can take, counting its trailing
    // backslash and the null.
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    std::wstring path(buffer, length);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return narrow(path);
}

std::string make_temp_dir(std::string_view prefix)
{
    // Tries up to 100 random names. Only a name collision moves on to the next attempt; any other
    // failure throws at once with the system's message.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = join_path(temp_dir(), std::string(prefix) + random_suffix());
        if (::CreateDirectoryW(widen(path).c_str(), nullptr)) {
            return path;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            throw FileSystemError("Could not create a temporary folder in " + temp_dir() + ": " +
                                  system_error_text(::GetLastError()));
        }
    }
    // Every one of the 100 names already existed.
    throw FileSystemError("Could not create a temporary folder in " + temp_dir());
}

std::string make_temp_file(std::string_view prefix, std::string_view suffix)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The path is the temporary folder joined with prefix, eight random characters and suffix;
        // for example, prefix "dl" and suffix ".zip" give a name like dl4k2m9x0a.zip.
        const std::string path = join_path(temp_dir(), std::string(prefix) + random_suffix() + std::string(suffix));
        // CREATE_NEW fails if the name exists, so creating the file is what claims the name, with
        // no gap between checking and creating. The empty file is closed at once and only its path
        // is returned.
        HANDLE file =
            ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            return path;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            throw FileSystemError("Could not create a temporary file in " + temp_dir() + ": " +
                                  system_error_text(::GetLastError()));
        }
    }
    throw FileSystemError("Could not create a temporary file in " + temp_dir());
}

void start_detached(const std::string& program, const std::string& working_dir)
{
    const std::wstring application = widen(program);
    // The command line holds the program's full path alone, quoted so spaces survive.
    std::wstring command_line = L"\"" + application + L"\"";
    const std::wstring directory = widen(working_dir);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // DETACHED_PROCESS gives the child no console. CREATE_NEW_PROCESS_GROUP keeps Ctrl+C in this
    // console from reaching it. CREATE_BREAKAWAY_FROM_JOB takes it out of any job this process
    // belongs to. Both handles are closed right after, and nothing waits for the child.
    const BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB,
                                          nullptr, directory.c_str(), &startup, &process);
    if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // A job that forbids breaking away refuses the flag; the process still outlives us without it.
        const BOOL retried = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                              DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, directory.c_str(),
                                              &startup, &process);
        if (!retried) {
            throw LauncherError(system_error_text(::GetLastError()));
        }
    } else if (!started) {
        throw LauncherError(system_error_text(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// Does nothing, since Windows files have no executable permission bit to set.
void mark_executable(const std::string&) {}

bool flush_to_disk(std::FILE* file)
{
    // fflush moves the C library's buffer into the system, then _commit asks the system to write
    // its cache to the device. The result is false if either step fails, and _commit is skipped
    // when fflush fails.
    return std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0;
}

// Converts bytes in the ANSI code page to UTF-8. MB_ERR_INVALID_CHARS makes an invalid sequence
// fail the size query, which yields nullopt. Empty input gives an empty string, not a failure.
std::optional<std::string> decode_system_text(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::string();
    }
    const int length =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                          length);
    return narrow(wide);
}

namespace {

// `utf8` in the code page `code_page`; nullopt for text that is not UTF-8 or holds a character
// that code page lacks.
std::optional<std::string> encode_in_code_page(std::string_view utf8, UINT code_page)
{
    if (utf8.empty()) {
        return std::string();
    }
    // The input is checked as UTF-8 first, even when the target is UTF-8 itself, so malformed
    // input gives nullopt for every code page.
    const int wide_length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (wide_length == 0) {
        return std::nullopt;
    }
    // Returning here also keeps UTF-8 out of the calls below, which do not accept these flag and
    // substitution arguments for that code page.
    if (code_page == CP_UTF8) {
        return std::string(utf8);
    }
    const std::wstring wide = widen(utf8);
    // No best-fit substitutes: a character the code page lacks is a failure, not a look-alike.
    BOOL substituted = FALSE;
    // The size query alone decides success: substituted is set if any character would have needed
    // the default character.
    const int length = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                             static_cast<int>(wide.size()), nullptr, 0, nullptr, &substituted);
    if (length == 0 || substituted) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                          length, nullptr, &substituted);
    return bytes;
}

} // namespace

// The reverse of decode_system_text, using the same ANSI code page as reported by GetACP.
std::optional<std::string> encode_system_text(std::string_view utf8)
{
    return encode_in_code_page(utf8, ::GetACP());
}

void lower_thread_priority()
{
    // Threads do not inherit it on Windows: each background thread calls this itself.
    const HANDLE thread = ::GetCurrentThread();
    const int current = ::GetThreadPriority(thread);
    // Only lowers the priority. A thread already at below normal or lower, or whose priority
    // cannot be read, is left unchanged.
    if (current != THREAD_PRIORITY_ERROR_RETURN && current > THREAD_PRIORITY_BELOW_NORMAL) {
        ::SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    }
}

bool same_volume(const std::string& a, const std::string& b)
{
    const auto volume_of = [](const std::string& path) -> std::optional<std::wstring> {
        std::wstring volume(MAX_PATH + 1, L'\0');
        if (!::GetVolumePathNameW(widen(path).c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
            return std::nullopt;
        }
        // The system writes a null-terminated name into the fixed buffer; resizing to wcslen drops
        // the unused tail.
        volume.resize(std::wcslen(volume.c_str()));
        return volume;
    };
    const auto first = volume_of(a);
    const auto second = volume_of(b);
    // If either volume cannot be found, the paths are reported as being on the same volume.
    if (!first || !second) {
        return true;
    }
    return ::CompareStringOrdinal(first->c_str(), -1, second->c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool names_ignore_case()
{
    // Matches same_entry_name, which compares names without regard to case.
    return true;
}

bool same_entry_name(std::string_view a, std::string_view b)
{
    // The ordinal comparison that ignores case is the one NTFS makes of names.
    const std::wstring first = to_path(a).wstring();
    const std::wstring second = to_path(b).wstring();
    // For example, "Readme.TXT" and "README.txt" compare equal.
    return ::CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

bool path_fits(std::string_view path)
{
    // Counted in UTF-16 units, as the system counts; MAX_PATH includes the terminating null.
    const std::wstring wide = to_path(path).wstring();
    // For example, a path of 260 units fails and one of 259 passes.
    if (wide.size() >= MAX_PATH) {
        return false;
    }
    std::size_t start = 0;
    // Every component must be at most 255 units, including the last one. Using <= lets the loop
    // reach the empty piece after a trailing separator. Tracing C:\a: the first piece is 2 units,
    // the second is 1, then start becomes 5 and the loop ends.
    while (start <= wide.size()) {
        const std::size_t separator = std::min(wide.find_first_of(L"\\/", start), wide.size());
        if (separator - start > 255) {
            return false;
        }
        start = separator + 1;
    }
    return true;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
    // _wfsopen takes the UTF-16 path, and _SH_DENYNO lets other processes read and write the file
    // while it is open; the mode is widened because the wide function expects that.
    return ::_wfsopen(path.c_str(), widen(mode).c_str(), _SH_DENYNO);
}

// The handle is stored as an integer; closing it also releases the byte lock taken by try_lock.
void FileLock::close(std::intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::optional<FileLock> FileLock::try_lock(const std::string& path, std::error_code& error)
{
    error.clear();
    // Shared opening, so that a second launcher can open the file and find its lock taken; the
    // handle is not inherited by programs this one starts.
    const HANDLE file = ::CreateFileW(to_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error();
        return std::nullopt;
    }
    OVERLAPPED whole{};
    // Locks one byte at offset zero exclusively, without waiting; the zeroed OVERLAPPED supplies
    // the offset. The lock covers that byte range, not the opening of the file, which is why the
    // sharing flags can stay wide.
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD failure = ::GetLastError();
        ::CloseHandle(file);
        // If the lock is held elsewhere, the result is nullopt with error still clear, so callers
        // tell "taken" from a real failure by whether error is set. ERROR_IO_PENDING is treated
        // the same way.
        if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) {
            error = std::error_code(static_cast<int>(failure), std::system_category());
        }
        return std::nullopt;
    }
    return FileLock(reinterpret_cast<std::intptr_t>(file));
}

std::FILE* open_regular_file(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    // Backup semantics let a folder open too, so that it is told apart from a file that is missing
    // or locked.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        return nullptr;
    }
    // Pipes, consoles and devices are not disk files; a folder is a disk file with that attribute.
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        // invalid_argument reports anything that opened but is not a regular disk file, including
        // a folder.
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    // _open_osfhandle gives ownership of the handle to the new descriptor. From here on only the
    // descriptor is closed, which also closes the handle.
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        error = std::make_error_code(std::errc::io_error);
        return nullptr;
    }
    // On success the FILE owns the descriptor, and fclose releases everything. On failure the
    // descriptor is closed here.
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) {
        error.assign(errno, std::generic_category());
        ::_close(fd);
    }
    return file;
}

std::error_code remove_entry(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    // Success and any error other than access denied are returned as they are.
    if (!error || !is_access_denied(error)) {
        return error;
    }
    // A read-only file: clear the attribute and try again, putting it back when that fails too.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        // When the attribute cannot be read, is not set, or cannot be cleared, the original error
        // is returned.
        return error;
    }
    std::error_code retried;
    std::filesystem::remove(path, retried);
    // After a failed retry, the original attributes are put back and the first error is returned,
    // not the retry's.
    if (retried) {
        ::SetFileAttributesW(path.c_str(), attributes);
        return error;
    }
    return {};
}

std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Passing FALSE as the last argument makes CopyFileW overwrite an existing target.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return last_error();
    }
    return {};
}

std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    // An existing regular file at the target is removed first. Anything else there is left for
    // rename to deal with. The removal's error is discarded, and only the rename's error is
    // returned.
    if (std::filesystem::symlink_status(to, error).type() == std::filesystem::file_type::regular) {
        std::filesystem::remove(to, error);
    }
    error.clear();
    std::filesystem::rename(from, to, error);
    return error;
}

bool is_access_denied(const std::error_code& error)
{
    // Accepts both portable codes and raw Windows codes, since errors come both from the standard
    // filesystem library and from GetLastError. Sharing and lock violations count too, so a file
    // that another process holds open is treated as access denied.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::text_file_busy) {
        return true;
    }
    if (error.category() == std::system_category()) {
        const int code = error.value();
        return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    }
    return false;
}

std::int64_t own_modification_time(const std::filesystem::path& path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    // Returns a raw tick count of the library's file clock, which is only good for comparing with
    // other results of this function; 0 means the time could not be read.
    return error ? 0 : static_cast<std::int64_t>(time.time_since_epoch().count());
}

namespace {

// FILETIME counts 100 ns from 1601-01-01; this many of them lie before 1970-01-01.
constexpr std::int64_t filetime_at_unix_epoch = 116444736000000000;
using FileTimeTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// A handle for reading or setting an entry's times; a folder needs the backup-semantics flag.
HANDLE open_for_times(const std::filesystem::path& path, DWORD access)
{
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

std::filesystem::file_time_type modification_time(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const HANDLE handle = open_for_times(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        // min() is the failure value, and error is set alongside it.
        return std::filesystem::file_time_type::min();
    }
    FILETIME written{};
    const BOOL read = ::GetFileTime(handle, nullptr, nullptr, &written);
    if (!read) {
        error = last_error();
    }
    ::CloseHandle(handle);
    if (!read) {
        return std::filesystem::file_time_type::min();
    }
    // The two 32-bit halves form the 100 ns count since 1601; subtracting the offset moves it to
    // 1970. For example, a FILETIME equal to the constant gives 0, which is the Unix epoch.
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime) -
        filetime_at_unix_epoch;
    const std::chrono::sys_time<FileTimeTicks> since_unix_epoch(FileTimeTicks{ticks});
    // from_sys converts to the library's file clock, and the cast returns the result in
    // file_time_type's own duration.
    return std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
        std::chrono::file_clock::from_sys(since_unix_epoch));
}

std::error_code set_modification_time(const std::filesystem::path& path, std::filesystem::file_time_type time)
{
    const auto since_unix_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    // Reverses modification_time: file clock to system clock, then to 100 ns ticks since 1970,
    // plus the offset back to 1601, then split into low and high words.
    const auto ticks = static_cast<std::uint64_t>(std::chrono::duration_cast<FileTimeTicks>(since_unix_epoch).count() +
                                                  filetime_at_unix_epoch);
    const FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    const HANDLE handle = open_for_times(path, FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    std::error_code error;
    // Null creation and access times leave those two times unchanged.
    if (!::SetFileTime(handle, nullptr, nullptr, &written)) {
        error = last_error();
    }
    ::CloseHandle(handle);
    return error;
}

std::tm local_time(std::time_t seconds)
{
    std::tm result{};
    // The Microsoft localtime_s takes the output first and fills this local tm, not a shared
    // static buffer.
    localtime_s(&result, &seconds);
    return result;
}

bool uses_system_certificate_store()
{
    return true;
}

namespace {

// A path as the update script writes it: "%" doubled so the command shell does not expand it, in
// the OEM code page, the one the command shell reads a batch file in (not the ANSI one); a path
// that code page cannot hold is given in its short 8.3 form.
std::string script_path_text(const std::string& path)
{
    const UINT code_page = ::GetOEMCP();
    // The path is tried as it is first.
    std::optional<std::string> encoded = encode_in_code_page(path, code_page);
    if (!encoded) {
        const std::wstring wide = widen(path);
        // Without a buffer, GetShortPathNameW returns the size needed including the null, and the
        // second call returns the count without it. It requires the file to exist; a zero length
        // leaves encoded empty, which leads to the throw below.
        const DWORD length = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
        if (length > 0) {
            std::wstring short_path(length, L'\0');
            const DWORD written = ::GetShortPathNameW(wide.c_str(), short_path.data(), length);
            short_path.resize(written);
            encoded = encode_in_code_page(narrow(short_path), code_page);
        }
    }
    if (!encoded) {
        throw LauncherError("The path " + path + " cannot be written in the command shell's code page");
    }
    std::string text;
    // For example, C:\100%\a becomes C:\100%%\a.
    for (const char c : *encoded) {
        text += c;
        if (c == '%') {
            text += '%';
        }
    }
    return text;
}

} // namespace

UpdateScript
update_script(const std::string& update_file, const std::string& current_exe, long launcher_pid, const std::string&)
{
    const std::string update = script_path_text(update_file);
    const std::string target = script_path_text(current_exe);
    const std::string pid = std::to_string(launcher_pid);
    // Each round takes about a second (ping waits one second between its two echoes; Wine's command
    // shell has no timeout command); 180 rounds bound the wait to about three minutes. A round
    // waits on while tasklist still lists the launcher; where it lists nothing (as Wine's), the
    // copy itself tells: it fails while the launcher's executable still runs, and is retried.
    std::string text;
    text += "@echo off\r\n";
    text += "echo Updating Kelmora Launcher...\r\n";
    text += "set kelmora_round=0\r\n";
    text += ":wait\r\n";
    text += "set /a kelmora_round+=1\r\n";
    // Without a positive process id, the tasklist check is left out and each round goes straight
    // to the copy, relying on its retries.
    if (launcher_pid > 0) {
        // find looks for the id with a space on each side, so that 12 does not match 123;
        // errorlevel 0 means the process is still listed.
        text += "tasklist /fi \"PID eq " + pid + "\" /nh 2>nul | find \" " + pid + " \" >nul\r\n";
        // While the launcher is listed and fewer than 180 rounds have passed, the script waits
        // another round; from round 180 on, it attempts the copy anyway.
        text += "if not errorlevel 1 if %kelmora_round% lss 180 goto retry\r\n";
    }
    text += "copy /y \"" + update + "\" \"" + target + "\" >nul\r\n";
    text += "if not errorlevel 1 goto copied\r\n";
    // A failed copy is retried until round 180; after that the failure is reported, and pause
    // keeps the console window open so the message can be read.
    text += "if %kelmora_round% lss 180 goto retry\r\n";
    text += "echo Update failed!\r\n";
    text += "pause\r\n";
    text += "goto cleanup\r\n";
    text += ":retry\r\n";
    text += "ping -n 2 127.0.0.1 >nul\r\n";
    text += "goto wait\r\n";
    text += ":copied\r\n";
    // Unsets the counter so the updated launcher, started next, does not inherit it.
    text += "set kelmora_round=\r\n";
    text += "echo Update completed successfully!\r\n";
    text += "echo Starting updated launcher...\r\n";
    // The empty "" is the window title, so start does not take the quoted path as the title.
    text += "start \"\" \"" + target + "\"\r\n";
    text += ":cleanup\r\n";
    // Success and failure both end here: the downloaded file is deleted, then %~f0, the script's
    // own full path, deletes the script.
    text += "del \"" + update + "\"\r\n";
    text += "del \"%~f0\"\r\n";
    return UpdateScript{"launcher_update.bat", text};
}

void start_update_script(const std::string& script_path, const std::string& working_dir)
{
    // The command shell named by ComSpec (else the system's cmd.exe) runs the script in a console
    // window of its own; the outer quotes are the ones /c strips.
    std::wstring shell = widen(get_env("ComSpec").value_or(""));
    if (shell.empty()) {
        wchar_t system_dir[MAX_PATH];
        // Falls back to cmd.exe in the system folder when ComSpec is unset or empty.
        const UINT length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
        shell = std::wstring(system_dir, length) + L"\\cmd.exe";
    }
    std::wstring command_line = L"\"" + shell + L"\" /d /c \"\"" + widen(script_path) + L"\"\"";
    const std::wstring directory = widen(working_dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CREATE_NEW_CONSOLE gives the script's echo and pause a window of their own. An empty
    // working_dir passes null, so the script starts in this process's current folder.
    if (!::CreateProcessW(shell.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        throw LauncherError(system_error_text(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

std::string_view launcher_asset_marker()
{
    return {};
}

long current_process_id()
{
    return static_cast<long>(::GetCurrentProcessId());
}

// argc and argv are ignored: they are in the ANSI code page, so the UTF-16 command line is parsed
// again. Index 0, the program itself, is skipped, so the result holds only the arguments.
std::vector<std::string> utf8_arguments(int, char*[])
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    // A null result from CommandLineToArgvW gives an empty list.
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(narrow(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

bool stdout_is_terminal()
{
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so output sent to a file or pipe reports
    // false.
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

std::function<void()>& interrupt_action()
{
    // A function-local static, so the action exists before the handler first runs;
    // call_on_interrupt writes it and the handler reads it.
    static std::function<void()> action;
    return action;
}

// The system calls this on a thread of its own. Events other than the three below return FALSE and
// are passed on to other handlers.
BOOL WINAPI on_console_event(DWORD event)
{
    static std::atomic<int> interrupts{0};
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // The first interrupt runs the action and returns TRUE. A second one of any of the three ends
    // the process at once with exit code 130, and _Exit skips destructors and atexit handlers.
    if (interrupts++ > 0) {
        std::_Exit(130);
    }
    if (interrupt_action()) {
        interrupt_action()();
    }
    return TRUE;
}

} // namespace

void call_on_interrupt(std::function<void()> action)
{
    // Replaces any earlier action. It is stored before the handler is added, so the handler never
    // runs before the action is in place.
    interrupt_action() = std::move(action);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace kelmora::platform

#include "platform/platform_common.inl"
