#include "platform/platform.h"

#include "base/ascii.h"
#include "base/errors.h"
#include "base/utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// No POSIX header declares it (glibc does only for _GNU_SOURCE).
extern char** environ; // NOLINT(readability-redundant-declaration)

namespace kelmora::platform {

namespace {

// Tries the exact name first, then scans environ in order and returns the first entry whose name
// matches without regard to case: "path" finds "PATH=/usr/bin" when no "path" is set. Entries
// without "=" are skipped.
std::optional<std::string> raw_env(std::string_view name)
{
    const std::string exact(name);
    if (const char* value = std::getenv(exact.c_str())) {
        return std::string(value);
    }
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos && equal_ignoring_case(text.substr(0, equals), name)) {
            return std::string(text.substr(equals + 1));
        }
    }
    return std::nullopt;
}

std::string system_error_text(int error)
{
    return std::strerror(error);
}

// Whether the file begins as a Windows program does.
bool is_windows_program(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO from holding the open; fstat checks for a regular file before
    // reading, and a file shorter than two bytes reads as not a Windows program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info = {};
    char magic[2] = {};
    const bool windows = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::read(fd, magic, 2) == 2 &&
                         magic[0] == 'M' && magic[1] == 'Z';
    ::close(fd);
    return windows;
}

// The program a name stands for: itself when it holds a slash, else the first executable file of
// that name in the PATH's folders.
std::optional<std::string> find_program(const std::string& name)
{
    // A name holding a slash is returned as given, without checking that it exists or can run.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const std::string path = raw_env("PATH").value_or("");
    std::size_t start = 0;
    // The loop runs while start <= size, so an empty entry after a trailing colon is visited too.
    // An empty entry stands for the current folder, so PATH "/usr/bin:" tries /usr/bin/wine, then
    // ./wine; an unset PATH tries only ./wine.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = path.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info = {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The command line that starts the program: the program alone, or Wine and the program.
std::vector<std::string> command_line_for(const std::string& program)
{
    if (!is_windows_program(program)) {
        return {program};
    }
    const auto named = raw_env("KELMORA_WINE");
    // An empty KELMORA_WINE counts as unset and falls back to `wine`.
    const auto wine = find_program(named && !named->empty() ? *named : std::string("wine"));
    if (!wine) {
        // For a program "game.exe" the message reads "game.exe is a Windows program, and no Wine
        // was found ...".
        throw LauncherError(std::filesystem::path(program).filename().string() + " " +
                            std::string(windows_program_needs_wine));
    }
    return {*wine, program};
}

} // namespace

std::optional<std::string> get_env(std::string_view name)
{
    // A set variable wins over every fallback below, even when its value is empty.
    if (auto value = raw_env(name)) {
        return value;
    }
    // Variables Windows always defines get this platform's equivalent.
    if (equal_ignoring_case(name, "APPDATA")) {
        // An empty XDG_DATA_HOME or HOME is passed over; without either, APPDATA has no value.
        if (auto data_home = raw_env("XDG_DATA_HOME"); data_home && !data_home->empty()) {
            return data_home;
        }
        if (auto home = raw_env("HOME"); home && !home->empty()) {
            return join_path(*home, ".local/share");
        }
    }
    if (equal_ignoring_case(name, "USERPROFILE")) {
        // Unlike APPDATA, an empty HOME is returned as it is.
        return raw_env("HOME");
    }
    return std::nullopt;
}

void set_env(const std::string& name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

char path_separator()
{
    return '/';
}

std::filesystem::path to_path(std::string_view utf8)
{
    return std::filesystem::path(std::string(utf8));
}

std::string from_path(const std::filesystem::path& path)
{
    return path.string();
}

std::string executable_path()
{
    std::error_code error;
    // /proc/self/exe is a link to the running executable; where the system lacks it, the read
    // fails and the result is empty.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : from_path(self);
}

std::string executable_dir()
{
    const std::string self = executable_path();
    // Without a known executable path the current folder stands in; if that fails too, the result
    // is an empty string.
    if (self.empty()) {
        std::error_code error;
        return from_path(std::filesystem::current_path(error));
    }
    return from_path(to_path(self).parent_path());
}

std::string temp_dir()
{
    // The first non-empty of TMPDIR, TMP and TEMP wins; none gives /tmp.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        if (const char* value = std::getenv(name); value && *value) {
            return value;
        }
    }
    return "/tmp";
}

std::string make_temp_dir(std::string_view prefix)
{
    // mkdtemp overwrites the six X's in place, so the pattern then holds the created folder's
    // path.
    std::string pattern = join_path(temp_dir(), std::string(prefix) + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw FileSystemError("Could not create a temporary folder in " + temp_dir() + ": " + system_error_text(errno));
    }
    return pattern;
}

std::string make_temp_file(std::string_view prefix, std::string_view suffix)
{
    std::string pattern = join_path(temp_dir(), std::string(prefix) + "XXXXXX" + std::string(suffix));
    // The suffix length tells mkstemps how many characters after the X's to keep. The file is
    // created exclusively and closed at once, so the returned path names an existing empty file.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        throw FileSystemError("Could not create a temporary file in " + temp_dir() + ": " + system_error_text(errno));
    }
    ::close(fd);
    return pattern;
}

void start_detached(const std::string& program, const std::string& working_dir)
{
    // Everything the child needs is prepared before fork: only async-signal-safe calls follow it.
    std::vector<std::string> command = command_line_for(program);
    // argv points into the strings of `command`, which therefore lives until execv in the child.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (auto& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Close-on-exec shuts the child's write end when execv succeeds, so the parent's read meets
    // end of file; a failure instead sends an errno through it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw LauncherError(system_error_text(errno));
    }

    // The parent waits only for this intermediate child, which exits right after the second fork,
    // so the wait is short.
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw LauncherError(system_error_text(error));
    }
    if (child == 0) {
        // A new session and a second fork: the program is adopted by init, never becomes our
        // zombie and outlives us.
        ::close(report[0]);
        ::setsid();
        // In the intermediate child a failed second fork reports its errno; either way it exits
        // with 0.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int error = errno;
                [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
            }
            ::_exit(0);
        }
        int error = 0;
        // chdir comes first, so a relative program path resolves against working_dir; a failed
        // chdir is reported without trying execv.
        if (::chdir(working_dir.c_str()) != 0) {
            error = errno;
        } else {
            ::execv(argv[0], argv.data());
            error = errno;
        }
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }

    ::close(report[1]);
    int status = 0;
    // waitpid is retried when a signal interrupts it; the exit status is not looked at.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without data when exec succeeds (close-on-exec); otherwise it carries errno.
    int error = 0;
    ssize_t got = 0;
    // A read of 0 bytes (end of file) means execv succeeded; a full int is the child's errno.
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        throw LauncherError(system_error_text(error));
    }
}

void mark_executable(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // status follows links, so the permissions of a link's target are read and changed.
    const fs::perms current = fs::status(to_path(path), error).permissions();
    if (error) {
        return;
    }
    // Each class that may read also gets execute: 0644 becomes 0755, 0600 becomes 0700. Errors are
    // dropped silently.
    fs::perms execute = fs::perms::none;
    if ((current & fs::perms::owner_read) != fs::perms::none) {
        execute |= fs::perms::owner_exec;
    }
    if ((current & fs::perms::group_read) != fs::perms::none) {
        execute |= fs::perms::group_exec;
    }
    if ((current & fs::perms::others_read) != fs::perms::none) {
        execute |= fs::perms::others_exec;
    }
    fs::permissions(to_path(path), execute, fs::perm_options::add, error);
}

bool flush_to_disk(std::FILE* file)
{
    // fflush moves stdio's buffer to the kernel and fsync moves it to the device; if fflush fails,
    // fsync is not tried.
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

std::optional<std::string> decode_system_text(std::string_view bytes)
{
    // The code page of these systems is UTF-8: valid UTF-8 passes unchanged, anything else fails.
    if (!utf8::is_valid(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

std::optional<std::string> encode_system_text(std::string_view utf8)
{
    // The same check as decoding: valid UTF-8 is returned unchanged.
    if (!utf8::is_valid(utf8)) {
        return std::nullopt;
    }
    return std::string(utf8);
}

void lower_thread_priority()
{
#ifdef __linux__
    // Linux keeps a nice value per thread (the others, per process): 10 lets any busy thread at
    // the default 0 run about ten times as often, while an otherwise idle machine still gives
    // this one all it asks for. Threads it starts later inherit the value.
    constexpr int background_nice = 10;
    // On Linux PRIO_PROCESS with a thread id acts on that thread alone.
    const auto thread = static_cast<id_t>(::gettid());
    // errno is cleared first because getpriority may return -1 as a real nice value.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    // The nice value only rises: a thread at 0 goes to 10, one at 15 stays at 15. A failed
    // setpriority is ignored.
    if (errno == 0 && current < background_nice) {
        ::setpriority(PRIO_PROCESS, thread, background_nice);
    }
#endif
}

bool same_volume(const std::string& a, const std::string& b)
{
    struct stat first
    {};
    struct stat second
    {};
    // If either path cannot be examined, the answer is true.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return true;
    }
    return first.st_dev == second.st_dev;
}

bool names_ignore_case()
{
    return false;
}

bool same_entry_name(std::string_view a, std::string_view b)
{
    return a == b;
}

bool path_fits(std::string_view path)
{
    // The limit counts the closing null character, so a path exactly PATH_MAX long is refused.
    if (path.size() >= PATH_MAX) {
        return false;
    }
    std::size_t start = 0;
    // Splits at each slash and checks every component, empty ones included, against NAME_MAX.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash - start > NAME_MAX) {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

void FileLock::close(std::intptr_t handle)
{
    ::close(static_cast<int>(handle));
}

std::optional<FileLock> FileLock::try_lock(const std::string& path, std::error_code& error)
{
    error.clear();
    // flock belongs to this open file description: a second open of the same file, in this process
    // or another, cannot take it, and close-on-exec keeps started programs from holding it.
    // Its owner's alone: nobody else has any business reading or locking it. O_NOFOLLOW: a link
    // put in its place leads the open nowhere else.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A link at the path (O_NOFOLLOW), a missing folder or a read-only one all end here with errno
    // in `error`.
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    // A file made by an earlier version was readable by all; one of another owner stays as it is.
    struct stat info;
    // Only a file this user owns is narrowed; a failed fchmod leaves it as it was.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
        static_cast<void>(::fchmod(fd, 0600));
    }
    // LOCK_NB returns at once. EWOULDBLOCK means another description holds the lock, which is not
    // an error, so `error` stays clear.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        ::close(fd);
        if (failure != EWOULDBLOCK) {
            error = std::error_code(failure, std::generic_category());
        }
        return std::nullopt;
    }
    // The descriptor becomes the handle; closing it releases the lock.
    return FileLock(fd);
}

std::FILE* open_regular_file(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        return nullptr;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        error.assign(errno, std::generic_category());
        ::close(fd);
        return nullptr;
    }
    // fstat looks at what was opened, so a link to a regular file passes.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    // O_NONBLOCK stays set, which has no effect on reads of a regular file.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error.assign(errno, std::generic_category());
        ::close(fd);
    }
    return file;
}

std::error_code remove_entry(const std::filesystem::path& path)
{
    std::error_code error;
    // Removes a link itself, not its target; a folder that is not empty fails.
    std::filesystem::remove(path, error);
    return error;
}

std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return error;
}

std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    // POSIX rename replaces an existing file of the new name in one step.
    std::filesystem::rename(from, to, error);
    return error;
}

bool is_access_denied(const std::error_code& error)
{
    // text_file_busy (ETXTBSY) is what writing to a running executable gives.
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::text_file_busy;
}

std::int64_t own_modification_time(const std::filesystem::path& path)
{
    struct stat info;
    // lstat reads the link's own time; a missing entry gives 0.
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    // Nanoseconds in one count: 3 s and 5 ns give 3000000005.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::filesystem::file_time_type modification_time(const std::filesystem::path& path, std::error_code& error)
{
    return std::filesystem::last_write_time(path, error);
}

std::error_code set_modification_time(const std::filesystem::path& path, std::filesystem::file_time_type time)
{
    std::error_code error;
    std::filesystem::last_write_time(path, time, error);
    return error;
}

std::tm local_time(std::time_t seconds)
{
    std::tm result{};
    // localtime_r fills `result` instead of a shared static buffer.
    localtime_r(&seconds, &result);
    return result;
}

bool uses_system_certificate_store()
{
    return false;
}

namespace {

// A text as one shell word: in single quotes, each quote inside closed, escaped and reopened.
std::string shell_quoted(std::string_view text)
{
    // Example: it's becomes 'it'\''s', one word to the shell.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace

UpdateScript update_script(const std::string& update_file,
                           const std::string& current_exe,
                           long launcher_pid,
                           const std::string& working_dir)
{
    std::string text = "#!/bin/sh\n"
                       "# Puts the downloaded launcher in place of the running one once that has ended, starts it\n"
                       "# and removes the download and this script.\n";
    // Only the pid is written unquoted, as a number; every path goes through shell_quoted.
    text += "pid=" + std::to_string(launcher_pid) + "\n";
    text += "update=" + shell_quoted(update_file) + "\n";
    text += "target=" + shell_quoted(current_exe) + "\n";
    text += "workdir=" + shell_quoted(working_dir) + "\n";
    // The staged copy lies beside the target and is named with the script's pid, so the final mv
    // is a rename within one folder. The wait allows 150 tries of 0.2 s (30 s), or of 1 s where
    // sleep takes no fraction. stat -c %a failing gives 755. The SIGPIPE trap is removed before
    // the start so the new launcher does not inherit an ignored SIGPIPE.
    text += R"(staged="$target.update-$$"
# The messages go to the launcher's output, which nobody may read any more (whatever started the
# launcher may have stopped reading when it ended): writing them must not end the script.
trap '' PIPE
clean_up() {
    rm -f "$update" "$update.sig" "$0"
}
fail() {
    echo "Update failed!" >&2
    rm -f "$staged"
    clean_up
    exit 1
}
tries=0
while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 150 ] || fail
    sleep 0.2 2>/dev/null || sleep 1
done
echo "Updating Kelmora Launcher..."
# The new file takes the old one's permission bits beside it; one rename then replaces it.
mode=$(stat -c %a "$target" 2>/dev/null) || mode=755
cp "$update" "$staged" || fail
chmod "$mode" "$staged" || fail
mv -f "$staged" "$target" || fail
echo "Update completed successfully!"
echo "Starting updated launcher..."
cd "$workdir" || cd /
trap - PIPE
"$target" </dev/null >/dev/null 2>&1 &
clean_up
)";
    // The script's bytes carry no executable bit; start_update_script gives it one.
    return UpdateScript{"launcher_update.sh", text};
}

void start_update_script(const std::string& script_path, const std::string& working_dir)
{
    // start_detached runs the script through execv and its "#!/bin/sh" line, which needs the
    // execute permission.
    mark_executable(script_path);
    start_detached(script_path, working_dir);
}

std::string_view launcher_asset_marker()
{
#ifdef __linux__
    // On other POSIX systems the empty marker picks the first ".exe" asset.
    return "linux";
#else
    return {};
#endif
}

long current_process_id()
{
    return static_cast<long>(::getpid());
}

std::vector<std::string> utf8_arguments(int argc, char* argv[])
{
    // With argc 0 the range is empty and so is the result.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void call_on_interrupt(std::function<void()> action)
{
    // The mask applies to the calling thread and is inherited by threads it creates later, hence
    // the rule to call this before any other thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The new thread inherits the blocked mask and takes the signals with sigwait instead of a
    // handler.
    std::thread([signals, action = std::move(action)] {
        int taken = 0;
        // The first signal runs `action` on this thread. The second ends the process at once with
        // 130, without destructors or exit handlers.
        if (::sigwait(&signals, &taken) == 0) {
            action();
        }
        if (::sigwait(&signals, &taken) == 0) {
            std::_Exit(130);
        }
    }).detach();
}

} // namespace kelmora::platform

#include "platform/platform_common.inl"
