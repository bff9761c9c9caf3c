/*
 * Checks how LauncherCore picks its installation directory, reads launcher_config.json, falls back
 * on defaults and writes the file back. Each test makes a temporary directory and sets environment
 * variables through EnvGuard where the directory or a flag depends on them. It then builds a
 * LauncherCore and checks its accessors and the bytes on disk. Anything that is not a JSON object
 * with well-typed members counts as a first run, with an empty record and the default protected
 * list. Saving writes a fixed CR LF layout, skips a file that already holds the same text, and
 * list operations write only when the list changes.
 */
#include "launcher_core.h"

#include "platform/platform.h"
#include "support/env_guard.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::FaultGuard;
using test::read_file;
using test::TempDir;
using test::write_file;

// The exact bytes of a saved file holding an empty record and the default list: CR LF line
// endings, two-space indent, one folder per line.
const std::string first_start_file = "{\r\n"
                                     "  \"last_version\": \"\",\r\n"
                                     "  \"last_update\": \"\",\r\n"
                                     "  \"protected_folders\": [\r\n"
                                     "    \"minimap\",\r\n"
                                     "    \"conf\",\r\n"
                                     "    \"characterdata\"\r\n"
                                     "  ]\r\n"
                                     "}";

// The default protected list, in the order that saves and accessors return it.
const std::vector<std::string> defaults = {"minimap", "conf", "characterdata"};

// A folder with no portable.flag, so portable mode stays off.
CoreOptions options_without_portable(const TempDir& dir)
{
    CoreOptions options;
    options.executable_dir = (dir / "exe").string();
    return options;
}

TEST(Settings, FirstStartCreatesTheDefaultDirectoryAndWritesTheNineLineFile)
{
    TempDir dir;
    EnvGuard env;
    // APPDATA points at an existing folder, so the Quillmarsh directory is made inside it.
    env.set("APPDATA", dir.str());
    // No directory is passed, so the core chooses the default.
    LauncherCore core(std::nullopt, options_without_portable(dir));

    const auto installation = dir / "Quillmarsh";
    EXPECT_EQ(core.kelmora_dir(), installation.string());
    EXPECT_TRUE(fs::is_directory(installation));
    // Construction creates the directory but writes no settings file.
    EXPECT_FALSE(fs::exists(installation / "launcher_config.json"));
    EXPECT_TRUE(core.first_run());

    // The window's first-run rule writes the settings into the directory.
    core.set_kelmora_directory(installation.string());
    EXPECT_EQ(read_file(installation / "launcher_config.json"), first_start_file);
    // config_file names the settings file inside the chosen directory.
    EXPECT_EQ(core.config_file(), (installation / "launcher_config.json").string());
}

TEST(Settings, ReadsARecordedVersionAndProtectedList)
{
    TempDir dir;
    // An unknown member such as extra does not make the file unreadable.
    write_file(dir / "launcher_config.json",
               R"({"last_version": "13.40", "last_update": "2025-01-31T14:03:27", "protected_folders": ["minimap"],
                   "extra": 1})");
    LauncherCore core(dir.str(), options_without_portable(dir));
    // first_run follows whether a non-empty version was read. In every row of the next test the
    // version is empty, and first_run is true.
    EXPECT_FALSE(core.first_run());
    EXPECT_EQ(core.last_version(), "13.40");
    EXPECT_EQ(core.last_update(), "2025-01-31T14:03:27");
    EXPECT_EQ(core.protected_folders(), std::vector<std::string>{"minimap"});
}

TEST(Settings, UnreadableOrOddSettingsFallBackToEmptyRecordAndDefaultList)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> folders;
    };
    // A byte-order mark makes the JSON unreadable. Mistyped members are not used. A list holding
    // any non-string, or an empty list, is replaced by the whole default list. Duplicates and
    // empty names in a stored list are kept as they are.
    const Case cases[] = {
        {"not JSON", "last_version=13.40", defaults},
        {"an array", R"(["13.40"])", defaults},
        {"byte-order mark", "\xEF\xBB\xBF{\"last_version\": \"13.40\"}", defaults},
        {"empty file", "", defaults},
        {"empty version", R"({"last_version": ""})", defaults},
        {"wrong member types", R"({"last_version": 13.4, "last_update": [], "protected_folders": "conf"})", defaults},
        {"list with a non-string", R"({"protected_folders": ["conf", 3]})", defaults},
        {"empty list keeps defaults", R"({"protected_folders": []})", defaults},
        {"duplicates kept as stored", R"({"protected_folders": ["conf", "conf", ""]})", {"conf", "conf", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "launcher_config.json", c.content);
        LauncherCore core(dir.str(), options_without_portable(dir));
        EXPECT_TRUE(core.first_run());
        EXPECT_EQ(core.last_version(), "");
        EXPECT_EQ(core.last_update(), "");
        EXPECT_EQ(core.protected_folders(), c.folders);
    }
}

// The file is read in the system's code page: a version in Latin-1 ("13.4é") is no UTF-8 and makes
// the file unreadable where that is the code page (Linux), and is read where a single-byte Windows
// code page decodes it.
TEST(Settings, ReadsTheFileInTheSystemsCodePage)
{
    TempDir dir;
    write_file(dir / "launcher_config.json", "{\"last_version\": \"13.4\xE9\", \"protected_folders\": [\"conf\"]}");
    LauncherCore core(dir.str(), options_without_portable(dir));
    // The expectations come from decode_system_text on the same bytes. No value means the whole
    // file counts as unreadable, so both the version and the list fall back.
    const std::optional<std::string> version = platform::decode_system_text("13.4\xE9");
    EXPECT_EQ(core.first_run(), !version);
    EXPECT_EQ(core.last_version(), version.value_or(""));
    EXPECT_EQ(core.protected_folders(), version ? std::vector<std::string>{"conf"} : defaults);
}

TEST(Settings, SettingsFileThatIsAFolderCountsAsUnreadableAndCannotBeSaved)
{
    TempDir dir;
    // A directory stands where the settings file belongs, so reading fails and saving must not
    // replace it.
    fs::create_directories(dir / "launcher_config.json");
    LauncherCore core(dir.str(), options_without_portable(dir));
    EXPECT_TRUE(core.first_run());
    EXPECT_FALSE(core.save_config());
    EXPECT_TRUE(fs::is_directory(dir / "launcher_config.json"));
}

TEST(Settings, SaveWritesNonAsciiNamesAsLowerCaseEscapesAndAnEmptyListAsBrackets)
{
    TempDir dir;
    LauncherCore core(dir.str(), options_without_portable(dir));
    // One name holds a non-ASCII letter and quotes, and the other holds a character written as a
    // surrogate pair. set_protected_folders saves at once, so the file can be read right after.
    core.set_protected_folders({"Kr\xC3\xB3l \"x\"", "\xF0\x9F\x97\xBA maps"});
    EXPECT_EQ(read_file(dir / "launcher_config.json"), "{\r\n"
                                                       "  \"last_version\": \"\",\r\n"
                                                       "  \"last_update\": \"\",\r\n"
                                                       "  \"protected_folders\": [\r\n"
                                                       "    \"Kr\\u00f3l \\\"x\\\"\",\r\n"
                                                       "    \"\\ud83d\\uddfa maps\"\r\n"
                                                       "  ]\r\n"
                                                       "}");
    // Read back as the same names.
    LauncherCore again(dir.str(), options_without_portable(dir));
    // The escapes read back as the same UTF-8 bytes.
    EXPECT_EQ(again.protected_folders(), core.protected_folders());
}

// Every start before the client is installed saves the settings it has just read: a file that
// already holds them is not written again (here no file can be opened for writing at all).
TEST(Settings, SaveLeavesAFileAloneThatAlreadyHoldsTheSettingsAndWritesOneThatDiffers)
{
    TempDir dir;
    write_file(dir / "launcher_config.json", first_start_file);
    LauncherCore core(dir.str(), options_without_portable(dir));
    // While the guard lives, every attempt to open a file for writing fails with access denied. A
    // true result from save_config therefore proves no write was tried.
    const FaultGuard no_writing([](files::Operation operation, const fs::path&) {
        return operation == files::Operation::open_for_writing ? test::access_denied() : std::error_code();
    });
    EXPECT_TRUE(core.save_config());
    EXPECT_EQ(read_file(dir / "launcher_config.json"), first_start_file);

    core.set_protected_folders({"maps"});
    // A changed list needs a write, which the guard refuses. So save_config reports failure and
    // the old file stays untouched.
    EXPECT_FALSE(core.save_config()) << "different settings must reach the disk";
    EXPECT_EQ(read_file(dir / "launcher_config.json"), first_start_file);
}

TEST(Settings, SaveReplacesTheFileWholeAndLeavesNoTemporaryFiles)
{
    TempDir dir;
    // The old file is longer than the new text, so any leftover trailing bytes would show.
    write_file(dir / "launcher_config.json", std::string(10000, 'x'));
    LauncherCore core(dir.str(), options_without_portable(dir));
    ASSERT_TRUE(core.save_config());
    EXPECT_EQ(read_file(dir / "launcher_config.json"), first_start_file);
    // Only the settings file is left in the directory, so no temporary file survived the
    // replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Settings, ListOperationsWriteOnlyWhenTheyChangeTheList)
{
    TempDir dir;
    LauncherCore core(dir.str(), options_without_portable(dir));
    const auto file = dir / "launcher_config.json";
    // Construction alone writes nothing.
    ASSERT_FALSE(fs::exists(file));

    struct Step
    {
        const char* name;
        std::function<void()> run;
        bool writes;
        std::vector<std::string> folders;
    };
    // Adding an existing or empty name, or removing an absent one, changes nothing and writes
    // nothing. Removal drops only the first match. Setting an empty list restores the defaults and
    // still writes.
    const Step steps[] = {
        {"add existing", [&] { core.add_protected_folder("conf"); }, false, defaults},
        {"add empty", [&] { core.add_protected_folder(""); }, false, defaults},
        {"remove missing", [&] { core.remove_protected_folder("screenshots"); }, false, defaults},
        {"add new",
         [&] { core.add_protected_folder("screenshots"); },
         true,
         {"minimap", "conf", "characterdata", "screenshots"}},
        {"remove present",
         [&] { core.remove_protected_folder("conf"); },
         true,
         {"minimap", "characterdata", "screenshots"}},
        {"set a list",
         [&] {
             core.set_protected_folders({"conf", "conf"});
         },
         true,
         {"conf", "conf"}},
        {"remove first occurrence", [&] { core.remove_protected_folder("conf"); }, true, {"conf"}},
        {"set empty restores defaults", [&] { core.set_protected_folders({}); }, true, defaults},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Each step starts with no file, so the file's existence afterwards shows whether that
        // step wrote.
        fs::remove(file);
        step.run();
        EXPECT_EQ(core.protected_folders(), step.folders);
        EXPECT_EQ(fs::exists(file), step.writes);
        if (step.writes) {
            // A fresh core reads back what was written.
            EXPECT_EQ(LauncherCore(dir.str(), options_without_portable(dir)).protected_folders(), step.folders);
        }
    }
    // Changing the list never changes the defaults.
    core.add_protected_folder("extra");
    EXPECT_EQ(core.default_protected_folders(), defaults);
}

TEST(Settings, DefaultDirectoryCandidatesInOrderWithoutCreatingThem)
{
    TempDir dir;
    EnvGuard env;
    const auto profile = dir / "profile";
    const auto program_files = dir / "pf";
    const auto program_files_x86 = dir / "pf86";
    // APPDATA points at a folder that does not exist, so it is passed over. The other variables
    // supply the later candidates.
    env.set("APPDATA", (dir / "no-such-folder").string())
        .set("USERPROFILE", profile.string())
        .set("PROGRAMFILES", program_files.string())
        .set("PROGRAMFILES(X86)", program_files_x86.string());
    const auto cwd = dir / "cwd";
    fs::create_directories(cwd);
    // The working directory is the last candidate, so the test moves into its own folder and
    // restores the old one at the end.
    const auto previous_cwd = fs::current_path();
    fs::current_path(cwd);

    const auto resolve = [&] { return LauncherCore(std::nullopt, options_without_portable(dir)).kelmora_dir(); };
    // Nothing exists: the working directory's Quillmarsh, not created.
    EXPECT_EQ(resolve(), (fs::current_path() / "Quillmarsh").string());
    EXPECT_FALSE(fs::exists(cwd / "Quillmarsh"));
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));

    // Later candidates exist first; each earlier one takes over once it exists. A file counts too.
    write_file(fs::current_path() / "Quillmarsh", "");
    EXPECT_EQ(resolve(), (fs::current_path() / "Quillmarsh").string());
    // From last to first, the candidates are the working directory, PROGRAMFILES(X86),
    // PROGRAMFILES and Documents under USERPROFILE. An existing APPDATA folder comes before all of
    // them.
    fs::create_directories(program_files_x86 / "Quillmarsh");
    EXPECT_EQ(resolve(), (program_files_x86 / "Quillmarsh").string());
    fs::create_directories(program_files / "Quillmarsh");
    EXPECT_EQ(resolve(), (program_files / "Quillmarsh").string());
    fs::create_directories(profile / "Documents" / "Quillmarsh");
    EXPECT_EQ(resolve(), (profile / "Documents" / "Quillmarsh").string());

    // An existing APPDATA folder wins and its Quillmarsh folder is created.
    fs::create_directories(dir / "roaming");
    env.set("APPDATA", (dir / "roaming").string());
    EXPECT_EQ(resolve(), (dir / "roaming" / "Quillmarsh").string());
    // Only the APPDATA choice is created; the other candidates are only tested for existence and
    // never made.
    EXPECT_TRUE(fs::is_directory(dir / "roaming" / "Quillmarsh"));

    // When it cannot be created (a file stands in its way) the candidates decide.
    fs::create_directories(dir / "blocked");
    write_file(dir / "blocked" / "Quillmarsh", "");
    env.set("APPDATA", (dir / "blocked").string());
    // The choice falls back to the earliest existing candidate, the profile's Documents folder.
    EXPECT_EQ(resolve(), (profile / "Documents" / "Quillmarsh").string());

    fs::current_path(previous_cwd);
}

TEST(Settings, SetKelmoraDirectoryWritesTheSettingsHeldInMemoryWithoutReadingTheTarget)
{
    TempDir dir;
    // Directory b holds a different record, which must be neither read nor kept.
    write_file(dir / "a" / "launcher_config.json", R"({"last_version": "13.40", "protected_folders": ["conf"]})");
    write_file(dir / "b" / "launcher_config.json", R"({"last_version": "99"})");
    LauncherCore core((dir / "a").string(), options_without_portable(dir));
    // The target's settings file is overwritten with the in-memory record, which keeps version
    // 13.40.
    core.set_kelmora_directory((dir / "b").string());
    EXPECT_EQ(core.kelmora_dir(), (dir / "b").string());
    EXPECT_EQ(core.last_version(), "13.40");
    EXPECT_NE(read_file(dir / "b" / "launcher_config.json").find("\"last_version\": \"13.40\""), std::string::npos);

    // An empty path leaves the directory as it was.
    core.set_kelmora_directory("");
    EXPECT_EQ(core.kelmora_dir(), (dir / "b").string());

    // A directory that cannot be created is reported to the caller.
    write_file(dir / "file", "");
    // A path under a regular file cannot be created, and the exception reaches the caller.
    EXPECT_THROW(core.set_kelmora_directory((dir / "file" / "sub").string()), std::exception);
}

TEST(Settings, PortableModeMovesTheDirectoryAndOverwritesItsSettingsAtEveryStart)
{
    TempDir dir;
    EnvGuard env;
    env.set("APPDATA", (dir / "roaming").string());
    write_file(dir / "roaming" / "Quillmarsh" / "launcher_config.json", R"({"last_version": "13.40"})");
    CoreOptions options;
    options.executable_dir = (dir / "exe").string();
    fs::create_directories(dir / "exe" / "portable.flag"); // a folder of that name counts too
    // The portable directory already holds settings of its own, and they are replaced.
    write_file(dir / "exe" / "Kelmora" / "launcher_config.json", R"({"last_version": "1.0"})");

    // The record is read from the APPDATA directory, then the directory switches to Kelmora beside
    // the executable and the record is written there over its older file.
    LauncherCore core(std::nullopt, options);
    EXPECT_EQ(core.kelmora_dir(), (dir / "exe" / "Kelmora").string());
    EXPECT_FALSE(core.first_run());
    EXPECT_EQ(core.last_version(), "13.40");
    EXPECT_NE(read_file(dir / "exe" / "Kelmora" / "launcher_config.json").find("\"13.40\""), std::string::npos);
}

TEST(Settings, PortableModeFailingSilentlyKeepsTheDirectory)
{
    TempDir dir;
    CoreOptions options;
    options.executable_dir = (dir / "exe").string();
    write_file(dir / "exe" / "portable.flag", "");
    // A file occupies the portable directory's place, so the switch fails. The core keeps the
    // directory it was given and raises no error.
    write_file(dir / "exe" / "Kelmora", "a file where the folder should go");
    LauncherCore core((dir / "home").string(), options);
    EXPECT_EQ(core.kelmora_dir(), (dir / "home").string());
}

TEST(Settings, FolderPathsAndCreation)
{
    TempDir dir;
    LauncherCore core(dir.str(), options_without_portable(dir));
    // The download and client folders have fixed names under the installation directory.
    // ensure_folders_exist creates both and returns the same paths.
    EXPECT_EQ(core.get_download_folder_path(), (dir / "downloadclient").string());
    EXPECT_EQ(core.get_target_folder_path(), (dir / "client").string());
    const auto [download, client] = core.ensure_folders_exist();
    EXPECT_EQ(download, (dir / "downloadclient").string());
    EXPECT_EQ(client, (dir / "client").string());
    EXPECT_TRUE(fs::is_directory(dir / "downloadclient"));
    EXPECT_TRUE(fs::is_directory(dir / "client"));
    EXPECT_EQ(core.get_current_launcher_version(), "2.0.0");
}

TEST(Settings, DebugPlayersOnlyForExactlyOne)
{
    TempDir dir;
    EnvGuard env;
    // Only the exact string 1 turns the flag on. Leading spaces, other words and an unset variable
    // leave it off. In this table, std::nullopt stands for an unset variable.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"true", false}, {" 1", false}, {"0", false}, {std::nullopt, false}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        env.set("LAUNCHER_DEBUG_PLAYERS", value);
        EXPECT_EQ(LauncherCore(dir.str(), options_without_portable(dir)).debug_players(), expected);
    }
}

} // namespace
} // namespace kelmora
