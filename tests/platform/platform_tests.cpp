// Tests of the platform layer. This file is built natively and, for the Windows source, with
// mingw-w64 and run under Wine.

#include "platform/platform.h"

#include "base/errors.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelmora {
namespace {

using test::EnvGuard;
using test::TempDir;

const char sep = platform::path_separator();

std::string native(std::string text)
{
    for (char& c : text) {
        if (c == '|') {
            c = sep;
        }
    }
    return text;
}

TEST(Platform, ExpandsReferencesWithoutRegardToCaseAndKeepsUndefinedOnes)
{
    EnvGuard env;
    env.set("KELMORA_T_HOME", "C:/Users/Ann").set("KELMORA_T_EMPTY", "").unset("KELMORA_T_MISSING");
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"%KELMORA_T_HOME%", "C:/Users/Ann"},
        {"%kelmora_t_home%/x", "C:/Users/Ann/x"},
        {"%Kelmora_T_Home%%KELMORA_T_HOME%", "C:/Users/AnnC:/Users/Ann"},
        {"%KELMORA_T_MISSING%/Quillmarsh", "%KELMORA_T_MISSING%/Quillmarsh"},
        {"%KELMORA_T_MISSING%KELMORA_T_HOME%", "%KELMORA_T_MISSINGC:/Users/Ann"},
        {"a%KELMORA_T_EMPTY%b", "ab"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::expand_env(c.text), c.expected);
    }
}

TEST(Platform, JoinsWithTheNativeSeparatorWithoutDoublingOne)
{
    struct Case
    {
        std::string left, right, expected;
    };
    const Case cases[] = {
        {"base", "client", native("base|client")}, {native("base|"), "client", native("base|client")},
        {"base/", "client", "base/client"},        {"", "client", "client"},
        {native("a|b"), "c", native("a|b|c")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left + " + " + c.right);
        EXPECT_EQ(platform::join_path(c.left, c.right), c.expected);
    }
    EXPECT_EQ(platform::join_path("a", "b", "c"), native("a|b|c"));
}

TEST(Platform, GetEnvReadsSetVariablesOverAnyFallback)
{
    EnvGuard env;
    env.set("APPDATA", "/data/roaming").set("USERPROFILE", "/home/ann");
    EXPECT_EQ(platform::get_env("APPDATA"), "/data/roaming");
    EXPECT_EQ(platform::get_env("appdata"), "/data/roaming");
    EXPECT_EQ(platform::get_env("USERPROFILE"), "/home/ann");
}

#ifndef _WIN32
TEST(Platform, WindowsFoldersGetTheirPosixEquivalentsWhenUnset)
{
    EnvGuard env;
    env.unset("APPDATA").unset("USERPROFILE").set("HOME", "/home/ann").set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(platform::expand_env("%APPDATA%"), "/xdg/data");
    EXPECT_EQ(platform::expand_env("%USERPROFILE%"), "/home/ann");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(platform::expand_env("%APPDATA%"), "/home/ann/.local/share");
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(platform::expand_env("%APPDATA%"), "/home/ann/.local/share");
    EXPECT_EQ(platform::expand_env("%PROGRAMFILES%"), "%PROGRAMFILES%");
}
#endif

TEST(Platform, TemporaryFoldersAndFilesAreNewAndUnique)
{
    const std::string first = platform::make_temp_dir("kelmora-p-");
    const std::string second = platform::make_temp_dir("kelmora-p-");
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::is_directory(platform::to_path(first)));
    EXPECT_EQ(platform::to_path(first).parent_path(), platform::to_path(platform::temp_dir()));
    const std::string file = platform::make_temp_file("kelmora-p-", ".zip");
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::to_path(file)));
    EXPECT_EQ(platform::to_path(file).extension(), ".zip");
    EXPECT_EQ(std::filesystem::file_size(platform::to_path(file)), 0u);
    std::filesystem::remove(platform::to_path(first));
    std::filesystem::remove(platform::to_path(second));
    std::filesystem::remove(platform::to_path(file));
}

TEST(Platform, AFileLockIsHeldByOneHolderAtATime)
{
    const TempDir dir;
    const std::string path = platform::join_path(dir.str(), "launcher.lock");
    std::error_code error;
    std::optional<platform::FileLock> first = platform::FileLock::try_lock(path, error);
    ASSERT_TRUE(first && first->held()) << error.message();

    // Taken: refused without an error, as for another process.
    EXPECT_FALSE(platform::FileLock::try_lock(path, error));
    EXPECT_FALSE(error) << error.message();

    // A moved lock is still the one lock; letting go of it frees the file.
    platform::FileLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(platform::FileLock::try_lock(path, error));
    moved = platform::FileLock();
    EXPECT_TRUE(platform::FileLock::try_lock(path, error)) << error.message();

    // A folder that does not exist is an error, not a lock held elsewhere.
    EXPECT_FALSE(platform::FileLock::try_lock(platform::join_path(dir.str(), "missing", "launcher.lock"), error));
    EXPECT_TRUE(error);
}

TEST(Platform, PathsRoundTripNonAsciiNames)
{
    TempDir dir;
    const std::string name = platform::join_path(platform::from_path(dir.path()), "Kr\xC3\xB3lestwo \xF0\x9F\x97\xBA");
    test::write_file(platform::to_path(name), "x");
    EXPECT_TRUE(std::filesystem::exists(platform::to_path(name)));
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        found = found || platform::from_path(entry.path()) == name;
    }
    EXPECT_TRUE(found);
}

TEST(Platform, DecodesSystemText)
{
    EXPECT_EQ(platform::decode_system_text("plain"), "plain");
    EXPECT_EQ(platform::decode_system_text(""), "");
#ifndef _WIN32
    EXPECT_EQ(platform::decode_system_text("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(platform::decode_system_text("caf\xE9"), std::nullopt);
#endif
}

TEST(Platform, EncodesSystemTextAsDecodingReadsIt)
{
    EXPECT_EQ(platform::encode_system_text("13.40"), "13.40");
    EXPECT_EQ(platform::encode_system_text(""), "");
    EXPECT_EQ(platform::encode_system_text("caf\xE9"), std::nullopt); // not UTF-8
    const std::string text = "caf\xC3\xA9";
    const auto bytes = platform::encode_system_text(text);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(platform::decode_system_text(*bytes), text);
#ifndef _WIN32
    EXPECT_EQ(*bytes, text);
#endif
}

TEST(Platform, TellsWhetherTwoPathsShareAVolume)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    EXPECT_TRUE(platform::same_volume(platform::from_path(dir / "a"), platform::from_path(dir / "b")));
    EXPECT_TRUE(platform::same_volume(platform::from_path(dir / "a"), platform::from_path(dir / "missing")));
#ifndef _WIN32
    EXPECT_FALSE(platform::same_volume(platform::from_path(dir.path()), "/proc"));
#endif
}

// The calling thread's priority as the system keeps it: Windows' level, or minus Linux's nice
// value, so that larger is more urgent on both.
int current_thread_priority()
{
#ifdef _WIN32
    return ::GetThreadPriority(::GetCurrentThread());
#else
    return -::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
#endif
}

TEST(Platform, LowersOnlyTheCallingThreadsPriorityAndOnlyOnce)
{
    const int main_before = current_thread_priority();
    int first = 0;
    int second = 0;
    std::thread([&] {
        const int before = current_thread_priority();
        platform::lower_thread_priority();
        first = current_thread_priority();
        platform::lower_thread_priority();
        second = current_thread_priority();
        EXPECT_LT(first, before);
    }).join();
    EXPECT_EQ(second, first) << "a second call lowers nothing more";
    EXPECT_EQ(current_thread_priority(), main_before) << "other threads keep theirs";
}

// The test program doubles as the started program: with KELMORA_CHILD_REPORT set it writes its
// working folder and argument count there and ends (see main below).
TEST(Platform, StartsADetachedProcessInItsWorkingFolder)
{
    TempDir dir;
    const auto work = dir / "work dir";
    std::filesystem::create_directories(work);
    const auto report = dir / "report.txt";
    EnvGuard env;
    env.set("KELMORA_CHILD_REPORT", platform::from_path(report));

    const std::string self = platform::join_path(platform::executable_dir(), KELMORA_TEST_PROGRAM_NAME);
    platform::start_detached(self, platform::from_path(work));

    const std::string expected = platform::from_path(std::filesystem::canonical(work)) + "\n1\n";
    std::string content;
    for (int i = 0; i < 200 && content != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        content = test::read_file(report);
    }
    EXPECT_EQ(content, expected);
}

TEST(Platform, StartingSomethingThatIsNoProgramFailsWithTheSystemMessage)
{
    TempDir dir;
    const auto folder = dir / "client.exe";
    std::filesystem::create_directories(folder);
    try {
        platform::start_detached(platform::from_path(folder), platform::from_path(dir.path()));
        FAIL() << "a folder started";
    } catch (const LauncherError& error) {
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_THROW(platform::start_detached(platform::from_path(dir / "missing.exe"), platform::from_path(dir.path())),
                 LauncherError);
}

#ifndef _WIN32
// Points this process's standard output and error at a pipe whose reading end is closed, for as
// long as it lives: what is started meanwhile inherits them.
class OutputToClosedPipe
{
public:
    OutputToClosedPipe()
    {
        int ends[2];
        if (::pipe(ends) != 0) {
            throw std::runtime_error("no pipe");
        }
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
    }
    ~OutputToClosedPipe()
    {
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_out_);
        ::close(saved_err_);
    }
    OutputToClosedPipe(const OutputToClosedPipe&) = delete;
    OutputToClosedPipe& operator=(const OutputToClosedPipe&) = delete;

private:
    int saved_out_ = ::dup(STDOUT_FILENO);
    int saved_err_ = ::dup(STDERR_FILENO);
};
#endif

// The update script puts a downloaded program in place of the launcher and starts it. The test
// program doubles as the downloaded one (it reports where it was started, see main below); the
// paths hold blanks, a percent sign and letters outside ASCII, one of them outside the Windows
// code page. On POSIX systems the script's output is a pipe that nobody reads any more, as when
// the program that started the launcher stopped reading once the launcher ended.
TEST(Platform, TheUpdateScriptReplacesTheLauncherStartsItAndRemovesItself)
{
    TempDir dir;
    const auto folder = dir.path() / platform::to_path("Kelmora 100% \xC3\xBC\xD0\xB6");
    const auto work = dir / "work dir";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(work);
    const auto target = folder / "zididoreradezuv.exe";
    test::write_file(target, "old launcher");
#ifndef _WIN32
    std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
#endif
    const auto temporary = dir / "tmp 50%";
    std::filesystem::create_directories(temporary);
    const auto update = temporary / "kelmora-launcher-1.exe";
    const std::string self = platform::join_path(platform::executable_dir(), KELMORA_TEST_PROGRAM_NAME);
    std::filesystem::copy_file(platform::to_path(self), update);
    const std::string program = test::read_file(update);
    const auto report = dir / "report.txt";
    EnvGuard env;
    env.set("KELMORA_CHILD_REPORT", platform::from_path(report));

#ifdef _WIN32
    // No launcher process to wait for: the test below shows the wait.
    const long launcher = 0;
#else
    // The launcher that the script waits for: a child that ends when told to.
    const pid_t launcher = ::fork();
    if (launcher == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(launcher, 0);
#endif
    const platform::UpdateScript script = platform::update_script(
        platform::from_path(update), platform::from_path(target), launcher, platform::from_path(work));
    // The script itself lies in a folder without "%": the command shell that starts it reads its
    // own command line with variables expanded.
    const auto script_path = work / script.file_name;
    test::write_file(script_path, script.bytes);
#ifdef _WIN32
    platform::start_update_script(platform::from_path(script_path), platform::from_path(work));
#else
    {
        const OutputToClosedPipe unread;
        platform::start_update_script(platform::from_path(script_path), platform::from_path(work));
    }
    EXPECT_EQ(test::read_file(target), "old launcher") << "replaced while the launcher still ran";
    ::kill(launcher, SIGTERM);
    ::waitpid(launcher, nullptr, 0);
#endif

    const std::string expected = platform::from_path(std::filesystem::canonical(work)) + "\n1\n";
    std::string content;
    for (int i = 0; i < 600 && (content != expected || std::filesystem::exists(script_path)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        content = test::read_file(report);
    }
    EXPECT_EQ(content, expected) << "the new launcher was not started in the working folder";
    // Compared without printing the program's bytes: its text holds gtest's own "[  SKIPPED ]",
    // which would make the test runner read a failure as a skip.
    EXPECT_TRUE(test::read_file(target) == program) << "the launcher's file does not hold the new program";
    EXPECT_FALSE(std::filesystem::exists(update));
    EXPECT_FALSE(std::filesystem::exists(script_path));
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        beside.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"zididoreradezuv.exe"});
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_all |
                                                                 std::filesystem::perms::group_read |
                                                                 std::filesystem::perms::group_exec);
#endif
}

#ifdef _WIN32
// `utf8` in the OEM code page, the one the command shell reads batch files in.
std::optional<std::string> oem_text(const std::string& utf8)
{
    const std::wstring wide = platform::to_path(utf8).wstring();
    BOOL substituted = FALSE;
    const UINT code_page = ::GetOEMCP();
    // A UTF-8 code page takes no flags and reports no substitutes.
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length = ::WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, code_page == CP_UTF8 ? nullptr : &substituted);
    if (length == 0 || substituted) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                          nullptr);
    return bytes;
}

// The batch file's bytes: CR LF line ends, paths in the OEM code page with "%" doubled, a path
// outside that code page in its short form; the wait for the launcher's process only where there
// is one.
TEST(Platform, TheUpdateBatchFileIsExactlyTheKnownScript)
{
    TempDir dir;
    const auto odd = dir.path() / platform::to_path("\xD0\xB6");
    std::filesystem::create_directories(odd);
    test::write_file(odd / "new.exe", "x");
    const std::string update = platform::from_path(odd / "new.exe");
    // Where the code page holds the letter (a UTF-8 code page), the path is written as it is.
    std::string short_update;
    if (const auto encoded = oem_text(update)) {
        short_update = *encoded;
    } else {
        wchar_t short_path[MAX_PATH];
        const DWORD length = ::GetShortPathNameW(platform::to_path(update).c_str(), short_path, MAX_PATH);
        ASSERT_GT(length, 0u);
        short_update = platform::from_path(std::filesystem::path(std::wstring(short_path, length)));
        ASSERT_EQ(short_update.find('\xD0'), std::string::npos) << "no short name: " << short_update;
    }
    const std::optional<std::string> jose = oem_text("Jos\xC3\xA9");
    ASSERT_TRUE(jose) << "the OEM code page " << ::GetOEMCP() << " has no \"\xC3\xA9\"";
    const std::string target = "C:\\Games\\100%% Kelmora\\" + *jose + "\\launcher.exe";
    for (const long pid : {4242L, 0L}) {
        SCOPED_TRACE(pid);
        const platform::UpdateScript script =
            platform::update_script(update, "C:\\Games\\100% Kelmora\\Jos\xC3\xA9\\launcher.exe", pid, "");
        EXPECT_EQ(script.file_name, "launcher_update.bat");
        const std::string wait = pid == 0 ? ""
                                          : "tasklist /fi \"PID eq 4242\" /nh 2>nul | find \" 4242 \" >nul\r\n"
                                            "if not errorlevel 1 if %kelmora_round% lss 180 goto retry\r\n";
        EXPECT_EQ(script.bytes, "@echo off\r\n"
                                "echo Updating Kelmora Launcher...\r\n"
                                "set kelmora_round=0\r\n"
                                ":wait\r\n"
                                "set /a kelmora_round+=1\r\n" +
                                    wait + "copy /y \"" + short_update + "\" \"" + target +
                                    "\" >nul\r\n"
                                    "if not errorlevel 1 goto copied\r\n"
                                    "if %kelmora_round% lss 180 goto retry\r\n"
                                    "echo Update failed!\r\n"
                                    "pause\r\n"
                                    "goto cleanup\r\n"
                                    ":retry\r\n"
                                    "ping -n 2 127.0.0.1 >nul\r\n"
                                    "goto wait\r\n"
                                    ":copied\r\n"
                                    "set kelmora_round=\r\n"
                                    "echo Update completed successfully!\r\n"
                                    "echo Starting updated launcher...\r\n"
                                    "start \"\" \"" +
                                    target +
                                    "\"\r\n"
                                    ":cleanup\r\n"
                                    "del \"" +
                                    short_update +
                                    "\"\r\n"
                                    "del \"%~f0\"\r\n");
    }
}

// The script waits for the launcher's process, here the test program running from the launcher's
// own file until the test opens a gate, and only then replaces the file and starts it. A stand-in
// tasklist in the working folder counts the script's rounds and either lists the process while it
// runs, as Windows' tasklist does, or prints nothing, as Wine 8's does: then the copy, refused
// while the executable runs, is what the script retries. The folders' names hold letters that the
// ANSI and OEM code pages write differently, and one outside both.
TEST(Platform, TheUpdateScriptWaitsForTheLauncherToEndThenReplacesIt)
{
    struct Case
    {
        const char* folder;
        bool tasklist_lists;
    };
    const Case cases[] = {
        {"Jos\xC3\xA9", true},
        {"Jos\xC3\xA9", false},
        {"Kelmora 100% \xC3\xBC\xD0\xB6", false},
    };
    const std::string self = platform::join_path(platform::executable_dir(), KELMORA_TEST_PROGRAM_NAME);
    const std::string program = test::read_file(platform::to_path(self));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.tasklist_lists ? ", listed" : ", not listed"));
        TempDir dir;
        const auto folder = dir.path() / platform::to_path(c.folder);
        const auto work = dir / "work";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(work);
        const auto target = folder / "zididoreradezuv.exe";
        std::filesystem::copy_file(platform::to_path(self), target);
        std::filesystem::copy_file(platform::to_path(self), work / "tasklist.exe");
        // The new launcher: the same program with bytes of its own at the end.
        const auto update = dir / "kelmora-launcher-1.exe";
        const std::string new_program = program + "new launcher";
        test::write_file(update, new_program);
        const auto gate = dir / "gate";
        const auto rounds = work / "tasklist-calls.txt";
        const auto report = dir / "report.txt";

        EnvGuard env;
        env.set("KELMORA_CHILD_GATE", platform::from_path(gate));
        std::wstring command_line = L"\"" + target.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION launcher{};
        ASSERT_TRUE(::CreateProcessW(target.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &launcher));
        ::CloseHandle(launcher.hThread);
        env.unset("KELMORA_CHILD_GATE").set("KELMORA_CHILD_REPORT", platform::from_path(report));
        if (c.tasklist_lists) {
            env.set("KELMORA_TASKLIST_LISTS", "1");
        } else {
            env.unset("KELMORA_TASKLIST_LISTS");
        }

        const platform::UpdateScript script =
            platform::update_script(platform::from_path(update), platform::from_path(target),
                                    static_cast<long>(launcher.dwProcessId), platform::from_path(work));
        const auto script_path = work / script.file_name;
        test::write_file(script_path, script.bytes);
        platform::start_update_script(platform::from_path(script_path), platform::from_path(work));

        // Three rounds, each after a failed or skipped copy, while the launcher runs.
        for (int i = 0; i < 2400 && test::read_file(rounds).size() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GE(test::read_file(rounds).size(), 3u) << "the script made no rounds";
        EXPECT_TRUE(test::read_file(target) == program) << "replaced while the launcher still ran";
        EXPECT_FALSE(std::filesystem::exists(report)) << "started while the launcher still ran";

        test::write_file(gate, "");
        EXPECT_EQ(::WaitForSingleObject(launcher.hProcess, 120000), WAIT_OBJECT_0);
        ::CloseHandle(launcher.hProcess);
        const std::string expected = platform::from_path(std::filesystem::canonical(work)) + "\n1\n";
        std::string content;
        for (int i = 0; i < 2400 && (content != expected || std::filesystem::exists(script_path)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            content = test::read_file(report);
        }
        EXPECT_EQ(content, expected) << "the new launcher was not started in the working folder";
        // Compared without printing the program's bytes (see above).
        EXPECT_TRUE(test::read_file(target) == new_program) << "the launcher's file does not hold the new program";
        EXPECT_FALSE(std::filesystem::exists(update));
        EXPECT_FALSE(std::filesystem::exists(script_path));
    }
}
#endif

// Only a regular file opens for reading: a folder is refused at once as not regular, and a missing
// file with the system's error.
TEST(Platform, OpensOnlyRegularFilesForReading)
{
    TempDir dir;
    test::write_file(dir / "file.txt", "text");
    std::filesystem::create_directories(dir / "folder");
    std::error_code error;
    std::FILE* file = platform::open_regular_file(dir / "file.txt", error);
    ASSERT_NE(file, nullptr) << error.message();
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 4u);
    EXPECT_EQ(std::string(buffer, 4), "text");
    std::fclose(file);

    EXPECT_EQ(platform::open_regular_file(dir / "folder", error), nullptr);
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_EQ(platform::open_regular_file(dir / "missing.txt", error), nullptr);
    EXPECT_TRUE(error);
    EXPECT_NE(error, std::errc::invalid_argument);
}

} // namespace
} // namespace kelmora

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Started as the update script's stand-in for tasklist: it counts its calls in the working
    // folder and, when told to, lists the process named by "/fi "PID eq N"" while that still runs.
    if (kelmora::platform::executable_path().ends_with("tasklist.exe")) {
        FILE* calls = std::fopen("tasklist-calls.txt", "ab");
        if (calls != nullptr) {
            std::fputc('.', calls);
            std::fclose(calls);
        }
        long pid = 0;
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::string_view(argv[i]) == "/fi") {
                std::sscanf(argv[i + 1], "PID eq %ld", &pid);
            }
        }
        if (pid > 0 && kelmora::platform::get_env("KELMORA_TASKLIST_LISTS")) {
            const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
            DWORD code = 0;
            if (process != nullptr && ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) {
                std::printf("zididoreradezuv.exe %8ld Console                    1     12,345 K\n", pid);
            }
            if (process != nullptr) {
                ::CloseHandle(process);
            }
        }
        return 0;
    }
    // Started as the launcher the update script waits for: it runs until the gate file exists.
    if (auto gate = kelmora::platform::get_env("KELMORA_CHILD_GATE")) {
        std::error_code ignored;
        for (int i = 0; i < 36000 && !std::filesystem::exists(kelmora::platform::to_path(*gate), ignored); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
#endif
    if (auto report = kelmora::platform::get_env("KELMORA_CHILD_REPORT")) {
        std::error_code ignored;
        const auto cwd = std::filesystem::current_path(ignored);
        const std::string text =
            kelmora::platform::from_path(std::filesystem::canonical(cwd, ignored)) + "\n" + std::to_string(argc) + "\n";
        kelmora::test::write_file(kelmora::platform::to_path(*report), text);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
