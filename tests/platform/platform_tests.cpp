// Tests of the platform layer. This file is built natively and, for the Windows source, with
// mingw-w64 and run under Wine.

#include "platform/platform.h"

#include "base/errors.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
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

} // namespace
} // namespace kelmora

int main(int argc, char** argv)
{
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
