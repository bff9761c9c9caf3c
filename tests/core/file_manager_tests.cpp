/*
 * Tests the file manager's work on the client folder: backing up named items with their times and
 * permissions, restoring them, selective zip extraction and its check, folder sizes and
 * information, removing temporary folders, and creating folder structures. Each FileManagerTest
 * case gets a fresh temporary folder, a manager with its default lists, and a clock fixed 250 ms
 * past fixed_time. Warnings are checked through ConsoleCapture, and failed file operations are
 * forced with FaultGuard. Checks that need symbolic links run only where links can be made, and
 * the test is skipped only after the rest of its checks have run.
 */
#include "file_manager.h"

#include "base/errors.h"
#include "launcher_core.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::access_denied;
using test::ClockGuard;
using test::ConsoleCapture;
using test::FaultGuard;
using test::modified_at;
using test::read_file;
using test::set_modified_at;
using test::TempDir;
using test::tree_of;
using test::write_file;
using test::ZipBuilder;
using Strings = std::vector<std::string>;

using namespace std::chrono_literals;

// 2025-01-31T14:03:27 UTC; the guard fixes the core's clock there and the time zone at UTC.
const Clock::time_point fixed_time = Clock::time_point(std::chrono::seconds(1738332207));

// Converts a system-clock time to the file clock at fs::file_time_type's resolution, so a time set
// through set_modified_at compares exactly with modified_at on the copy.
fs::file_time_type file_time(Clock::time_point time)
{
    return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(time));
}

// Keeps the item names in backup order, so a backup's result can be compared in the same way as
// the name list a restore returns.
Strings item_names(const BackupInfo& info)
{
    Strings names;
    for (const auto& item : info.backed_up_items) {
        names.push_back(item.name);
    }
    return names;
}

// A text as a JSON string, quotes and escapes included (a Windows path's backslashes are escaped).
std::string json_text(const std::string& text)
{
    return nlohmann::ordered_json(text).dump();
}

// Dumps each ItemInfo through its own to_json into an ordered array, so a whole list, key order
// included, can be checked against one string.
std::string items_json(const std::vector<ItemInfo>& items)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back(item.to_json());
    }
    return list.dump();
}

// Each test gets its own manager, which starts from its default protected lists.
class FileManagerTest : public testing::Test
{
protected:
    TempDir dir;
    FileManager manager;
    // The 250 ms past fixed_time is why the backup timestamp ends in .250000.
    const ClockGuard clock{fixed_time + 250ms};
    // Neither path exists at the start; tests make them with write_file, and some tests check that
    // client is never made.
    const fs::path client = dir / "client";
    const fs::path outside = dir / "outside";
};

// --- The core's file manager and its list ---

// The file manager starts with its own lists; loading launcher_config.json leaves them alone, and
// only a list operation that changes the core's list gives it a copy.
TEST(FileManagerInCore, KeepsItsOwnListUntilTheCoresListChanges)
{
    TempDir dir;
    // The core's saved list names only "maps", so the core and the file manager start with
    // different lists.
    write_file(dir / "launcher_config.json", R"({"last_version": "", "protected_folders": ["maps"]})");
    CoreOptions options;
    options.executable_dir = (dir / "exe").string();
    LauncherCore core(dir.str(), options);
    FileManager& manager = core.file_manager();

    // The file manager's own defaults spell "character data" with a space, unlike the core's
    // defaults checked at the end.
    const Strings initial = {"minimap", "conf", "character data"};
    EXPECT_EQ(core.protected_folders(), Strings{"maps"});
    EXPECT_EQ(manager.protected_folders(), initial);
    EXPECT_EQ(manager.protected_files(), (Strings{"launcher_config.json", "version.txt"}));

    struct Step
    {
        const char* name;
        std::function<void()> operation;
        Strings file_manager_list;
    };
    // Steps run in order on shared state: the first three change nothing in the core's list, so
    // the file manager keeps its initial list until "add a new name".
    const Step steps[] = {
        {"add a name already listed", [&] { core.add_protected_folder("maps"); }, initial},
        {"add an empty name", [&] { core.add_protected_folder(""); }, initial},
        {"remove a name not listed", [&] { core.remove_protected_folder("conf"); }, initial},
        {"add a new name", [&] { core.add_protected_folder("screenshots"); }, {"maps", "screenshots"}},
        {"remove a listed name", [&] { core.remove_protected_folder("maps"); }, {"screenshots"}},
        {"set a list",
         [&] {
             // Duplicates are kept as given, so the next step removes only the first "conf" and
             // one stays.
             core.set_protected_folders(Strings{"conf", "conf"});
         },
         {"conf", "conf"}},
        {"remove the first of two", [&] { core.remove_protected_folder("conf"); }, {"conf"}},
        {"set an empty list", [&] { core.set_protected_folders({}); }, {"minimap", "conf", "characterdata"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.operation();
        EXPECT_EQ(manager.protected_folders(), step.file_manager_list);
    }
    // After the last step the two lists agree, because the empty set restored the core's defaults
    // and handed them over.
    EXPECT_EQ(manager.protected_folders(), core.protected_folders());
    // The copy is the file manager's own: the core's later changes reach it only through the
    // operations, and the defaults stay as they were.
    core.file_manager().set_protected_folders({"other"});
    // Setting the file manager's list leaves the core's list as it was.
    EXPECT_EQ(core.protected_folders(), (Strings{"minimap", "conf", "characterdata"}));
    EXPECT_EQ(core.default_protected_folders(), (Strings{"minimap", "conf", "characterdata"}));
}

// --- Backup and restore ---

TEST_F(FileManagerTest, BackupCopiesTreesAndFilesWithTheirTimesAndPermissions)
{
    // Item sizes come from their files: minimap holds 5 + 3 = 8 bytes, conf 3, and version.txt 5.
    write_file(client / "minimap" / "a.map", "12345");
    write_file(client / "minimap" / "deep" / "b.map", "678");
    write_file(client / "conf" / "options.ini", "o=1");
    write_file(client / "version.txt", "13.40");
    const fs::file_time_type old_time = file_time(fixed_time - 24h);
    set_modified_at(client / "minimap" / "deep" / "b.map", old_time);
    // A read-only file whose permissions must reach the copy, compared through
    // test::recorded_permissions.
    fs::permissions(client / "conf" / "options.ini", fs::perms::owner_read | fs::perms::group_read);
    // The folder's time is set after its content is written, since writing b.map into it would
    // change that time.
    set_modified_at(client / "minimap" / "deep", old_time);
    fs::permissions(client / "minimap" / "deep", fs::perms::owner_all | fs::perms::group_read);

    const fs::path backup = dir / "backups" / "one";
    ConsoleCapture console;
    // "missing" is not in the client folder, so it stays out of the result without a warning.
    const BackupInfo info =
        manager.create_backup(client.string(), backup.string(), Strings{"minimap", "conf", "missing", "version.txt"});

    // The timestamp comes from the fixed clock with microseconds. The path goes through json_text
    // so it matches however the platform writes it.
    EXPECT_EQ(info.to_json().dump(),
              R"({"timestamp":"2025-01-31T14:03:27.250000","backed_up_items":[)"
              R"({"name":"minimap","type":"directory","size":8},{"name":"conf","type":"directory","size":3},)"
              R"({"name":"version.txt","type":"file","size":5}],"backup_path":)" +
                  json_text(backup.string()) + "}");
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(tree_of(backup),
              (std::set<std::string>{"minimap/", "minimap/a.map", "minimap/deep/", "minimap/deep/b.map", "conf/",
                                     "conf/options.ini", "version.txt"}));
    EXPECT_EQ(read_file(backup / "minimap" / "deep" / "b.map"), "678");
    EXPECT_EQ(modified_at(backup / "minimap" / "deep" / "b.map"), old_time);
    // The folder keeps its time too, although files were written into it during the copy.
    EXPECT_EQ(modified_at(backup / "minimap" / "deep"), old_time);
    EXPECT_EQ(fs::status(backup / "conf" / "options.ini").permissions(),
              test::recorded_permissions(fs::perms::owner_read | fs::perms::group_read));
    EXPECT_EQ(fs::status(backup / "minimap" / "deep").permissions(),
              test::recorded_permissions(fs::perms::owner_all | fs::perms::group_read, fs::file_type::directory));

    // The default list is the file manager's, "character data" with a space included.
    write_file(client / "character data" / "c.txt", "c");
    // With no list given, the backup uses the file manager's default list.
    const BackupInfo defaults = manager.create_backup(client.string(), (dir / "two").string());
    EXPECT_EQ(tree_of(dir / "two"),
              (std::set<std::string>{"minimap/", "minimap/a.map", "minimap/deep/", "minimap/deep/b.map", "conf/",
                                     "conf/options.ini", "character data/", "character data/c.txt"}));
    // Three items: minimap, conf and "character data"; version.txt is not on the default folder
    // list.
    EXPECT_EQ(defaults.backed_up_items.size(), 3U);
}

// A folder whose copy already exists is not copied again (warning, not listed); files are copied
// over existing ones in the same call. A backup folder that cannot be made ends the call.
TEST_F(FileManagerTest, BackupIntoAFolderHoldingTheTreeWarnsAndStillCopiesFiles)
{
    write_file(client / "minimap" / "a.map", "new");
    write_file(client / "version.txt", "13.40");
    const fs::path backup = dir / "backup";
    write_file(backup / "minimap" / "a.map", "old");
    write_file(backup / "version.txt", "13.00");

    ConsoleCapture console;
    // minimap already exists in the backup, so its folder is left out with a warning, while
    // version.txt is written over.
    const BackupInfo info = manager.create_backup(client.string(), backup.string(), Strings{"minimap", "version.txt"});
    ASSERT_EQ(info.backed_up_items.size(), 1U);
    EXPECT_EQ(info.backed_up_items[0].name, "version.txt");
    EXPECT_EQ(read_file(backup / "version.txt"), "13.40");
    EXPECT_EQ(read_file(backup / "minimap" / "a.map"), "old");
    ASSERT_EQ(console.lines().size(), 1U);
    EXPECT_EQ(console.lines()[0].rfind("Warning: Could not backup minimap: ", 0), 0U) << console.lines()[0];

    write_file(dir / "a file", "x");
    // The backup folder would lie below a regular file, so it cannot be made and the call throws
    // instead of warning.
    EXPECT_THROW(manager.create_backup(client.string(), (dir / "a file" / "backup").string()), FileSystemError);
}

TEST_F(FileManagerTest, RestoreReplacesWhatTheTargetHoldsAndLeavesTheBackup)
{
    const fs::path backup = dir / "backup";
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::optional<Strings> restored;
    };
    // A missing backup folder gives no list at all, while one without the items gives an empty
    // list. In neither case is the target made.
    const Case cases[] = {
        {"missing backup folder", [] {}, std::nullopt},
        {"backup folder without the items", [&] { fs::create_directories(backup / "unrelated"); }, Strings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case's "unrelated" folder stays, which is why it shows up in the backup's
        // tree below.
        c.prepare();
        EXPECT_EQ(manager.restore_backup(backup.string(), client.string()), c.restored);
        EXPECT_FALSE(fs::exists(client));
    }

    write_file(backup / "minimap" / "a.map", "backed up");
    write_file(backup / "conf" / "sub" / "options.ini", "o");
    write_file(backup / "version.txt", "13.40");
    // An old time on a nested file shows that a restore keeps file times.
    set_modified_at(backup / "conf" / "sub" / "options.ini", file_time(fixed_time - 48h));
    // The target's minimap has a file the backup lacks, and conf is a file where the backup holds
    // a folder. Both items are replaced whole, not merged.
    write_file(client / "minimap" / "a.map", "current");
    write_file(client / "minimap" / "only-in-target.map", "gone afterwards");
    write_file(client / "conf", "a file where the folder goes");
    // Not on the list, so the restore never touches it.
    write_file(client / "other.txt", "untouched");

    ConsoleCapture console;
    // "absent" is not in the backup and stays out of the result without a warning.
    EXPECT_EQ(
        manager.restore_backup(backup.string(), client.string(), Strings{"minimap", "conf", "version.txt", "absent"}),
        (Strings{"minimap", "conf", "version.txt"}));
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(tree_of(client), (std::set<std::string>{"minimap/", "minimap/a.map", "conf/", "conf/sub/",
                                                      "conf/sub/options.ini", "version.txt", "other.txt"}));
    EXPECT_EQ(read_file(client / "minimap" / "a.map"), "backed up");
    EXPECT_EQ(modified_at(client / "conf" / "sub" / "options.ini"), file_time(fixed_time - 48h));
    // The backup is unchanged, so a restore copies from it and leaves it as it was.
    EXPECT_EQ(tree_of(backup), (std::set<std::string>{"unrelated/", "minimap/", "minimap/a.map", "conf/", "conf/sub/",
                                                      "conf/sub/options.ini", "version.txt"}));

    // What cannot be moved out of the way in the target keeps its item out of the result, and as
    // it was: the copy made beside it goes again.
    write_file(client / "version.txt", "13.30");
    // Only renaming the target's version.txt fails, so minimap in the same call still restores.
    FaultGuard fault([&](files::Operation operation, const fs::path& path) {
        return operation == files::Operation::rename && path == client / "version.txt" ? access_denied()
                                                                                       : std::error_code();
    });
    // Names that failed are collected through this optional out-parameter, apart from the returned
    // list.
    Strings failed;
    EXPECT_EQ(manager.restore_backup(backup.string(), client.string(), Strings{"version.txt", "minimap"}, &failed),
              Strings{"minimap"});
    EXPECT_EQ(failed, Strings{"version.txt"});
    ASSERT_EQ(console.lines().size(), 1U);
    EXPECT_EQ(console.lines()[0].rfind("Warning: Could not restore version.txt: ", 0), 0U) << console.lines()[0];
    // The old content stays in place after the failed rename.
    EXPECT_EQ(read_file(client / "version.txt"), "13.30");
    EXPECT_EQ(tree_of(client), (std::set<std::string>{"minimap/", "minimap/a.map", "conf/", "conf/sub/",
                                                      "conf/sub/options.ini", "version.txt", "other.txt"}));
}

// Item names from outside name something inside their folder, or the item is refused with its
// warning; nothing is read, removed or written outside. Copies that would overlap their source
// are refused too, so a restore never removes its own backup.
TEST_F(FileManagerTest, HostileItemNamesAndOverlappingCopiesAreRefused)
{
    write_file(outside / "secret.txt", "outside");
    write_file(client / "minimap" / "a.map", "m");
    const fs::path backup = dir / "backup";
    fs::create_directories(backup);
    // Where links cannot be made, the link case is left out and the test is skipped at its end.
    const bool links = test::symbolic_links_available();
    if (links) {
        // Links in both the client and the backup folder point outside, so a name passing through
        // either one would leave its folder.
        fs::create_directory_symlink(outside, client / "linked");
        fs::create_directory_symlink(outside, backup / "linked");
    }

    // Each name with the reason its warning gives; a link on the way is named in the reason.
    std::vector<std::pair<std::string, std::string>> hostile = {
        {"../outside/secret.txt", "the name climbs out of its folder with \"..\""},
        {"minimap/../../outside", "the name climbs out of its folder with \"..\""},
        {(outside / "secret.txt").string(),
         outside.has_root_name() ? "the name holds a drive letter or a colon" : "the name is an absolute path"},
        {"C:/secret.txt", "the name holds a drive letter or a colon"},
        {"minimap\\a.map", "the name holds a backslash"},
        {".", "the name has an empty or \".\" component"},
        {"minimap//a.map", "the name has an empty or \".\" component"},
        {"", "the name is empty"},
        {"minimap.", "a component of the name ends in a dot or a space"},
        {std::string("mini\nmap"), "the name holds a control character"},
    };
    if (links) {
        // The reason starts with a space, which marks that the warning begins with the link's full
        // path; expect_warnings puts that path in front.
        hostile.emplace_back("linked/secret.txt", " is a link, which could lead out of ");
    }
    Strings names;
    for (const auto& [name, reason] : hostile) {
        names.push_back(name);
    }
    // A snapshot of the outside folder before both calls proves afterwards that nothing there was
    // read into a copy or changed.
    const std::set<std::string> outside_before = tree_of(outside);
    // Expects exactly one warning per hostile name, in list order, with the operation's verb and
    // each name's reason.
    const auto expect_warnings = [&](const Strings& lines, const std::string& operation, const fs::path& linked) {
        ASSERT_EQ(lines.size(), hostile.size());
        for (std::size_t i = 0; i < hostile.size(); ++i) {
            const auto& [name, reason] = hostile[i];
            const std::string link_reason = reason.front() == ' ' ? linked.string() + reason : reason;
            EXPECT_EQ(lines[i].rfind("Warning: Could not " + operation + " " + name + ": " + link_reason, 0), 0U)
                << lines[i];
        }
    };
    {
        ConsoleCapture console;
        // Every name is refused, so the backup lists nothing.
        EXPECT_TRUE(manager.create_backup(client.string(), backup.string(), names).backed_up_items.empty());
        expect_warnings(console.lines(), "backup", client / "linked");
    }
    {
        ConsoleCapture console;
        // The backup folder exists, so the restore returns an empty list rather than no list.
        EXPECT_EQ(manager.restore_backup(backup.string(), client.string(), names), Strings{});
        expect_warnings(console.lines(), "restore", backup / "linked");
    }
    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_EQ(read_file(outside / "secret.txt"), "outside");
    // Nothing was written into the backup folder; only the link made above is there.
    EXPECT_EQ(tree_of(backup), links ? std::set<std::string>{"linked"} : std::set<std::string>{});

    struct Case
    {
        const char* name;
        std::function<std::vector<std::string>()> call;
        std::string warning;
    };
    // The only copy of this file is in the backup, so it shows whether a restore onto the backup
    // removes what it restores from.
    write_file(backup / "minimap" / "b.map", "only copy");
    // Backing minimap up into a folder inside minimap would copy the copy into itself.
    const Case overlapping[] = {
        {"backup inside the item",
         [&] {
             return item_names(
                 manager.create_backup(client.string(), (client / "minimap" / "bak").string(), Strings{"minimap"}));
         },
         "Warning: Could not backup minimap: "},
        {"restore onto the backup itself",
         [&] { return *manager.restore_backup(backup.string(), backup.string(), Strings{"minimap"}); },
         "Warning: Could not restore minimap: "},
    };
    for (const auto& c : overlapping) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        EXPECT_TRUE(c.call().empty());
        ASSERT_EQ(console.lines().size(), 1U);
        EXPECT_EQ(console.lines()[0].rfind(c.warning, 0), 0U) << console.lines()[0];
    }
    EXPECT_EQ(read_file(backup / "minimap" / "b.map"), "only copy");
    // The backup folder "bak" is still made, although its only item was refused.
    EXPECT_EQ(tree_of(client / "minimap"), (std::set<std::string>{"a.map", "bak/"}));
    // The skip comes last so that the checks above count where links are missing.
    if (!links) {
        GTEST_SKIP() << "the name through a link: " << test::no_symbolic_links;
    }
}

// --- Selective extraction and its check ---

TEST_F(FileManagerTest, SelectiveExtractionLeavesOutExcludedTopFoldersAndHostileNames)
{
    // Where names ignore case (Windows), "Minimap" is the excluded "minimap" folder too.
    const bool ignore_case = platform::names_ignore_case();
    const bool links = test::symbolic_links_available();
    const fs::path zip = dir / "client.zip";
    ZipBuilder archive;
    // Entries in archive order, which is also the order of the extracted and skipped lists.
    archive.file("minimap/a.dat", "a")
        .file("Minimap/b.dat", "bb")
        .file("data/minimap/c.dat", "ccc")
        .file("character data/d.txt", "d")
        .file("characterdata/e.txt", "e")
        .file("minimap", "a file named like the folder")
        .file("conf\\options.ini", "excluded through a backslash")
        .folder("data/empty")
        .file("../outside.txt", "x")
        .file((outside / "abs.txt").string(), "x")
        .file("C:/drive.txt", "x")
        .file("data\\windows.txt", "x")
        .file("./minimap/dot.dat", "x")
        .file("./data//dot.dat", "x")
        .file("..\\outside.txt", "x")
        .file("data\\..\\..\\outside.txt", "x")
        .file("minimap./trailing.dat", "x");
    if (links) {
        archive.file("linked/through.txt", "x");
    }
    // An encrypted entry cannot be written, so it lands in neither list and only gives a warning.
    archive.encrypted("secret.bin", "s").write(zip);
    // An existing longer file is replaced whole: afterwards it holds only "ccc".
    write_file(client / "data" / "minimap" / "c.dat", "an older, longer file");
    fs::create_directories(outside);
    if (links) {
        fs::create_directory_symlink(outside, client / "linked");
    }

    // "\\" separates components as "/" does, and empty and "." components are dropped: the name is
    // written where it leads, excluded or refused by where it leads.
    Strings extracted = {"Minimap/b.dat", "data/minimap/c.dat", "characterdata/e.txt", "minimap",
                         "data/empty/",   "data\\windows.txt",  "./data//dot.dat"};
    // "character data" is excluded by the file manager's default list, while "characterdata" is
    // not.
    Strings skipped = {"minimap/a.dat",
                       "character data/d.txt",
                       "conf\\options.ini",
                       "../outside.txt",
                       (outside / "abs.txt").string(),
                       "C:/drive.txt",
                       "./minimap/dot.dat",
                       "..\\outside.txt",
                       "data\\..\\..\\outside.txt",
                       "minimap./trailing.dat"};
    std::set<std::string> tree = {"data/",       "data/minimap/",    "data/minimap/c.dat",
                                  "data/empty/", "characterdata/",   "characterdata/e.txt",
                                  "minimap",     "data/windows.txt", "data/dot.dat"};
    // Where case is ignored, "Minimap/b.dat" moves from the written list into the skipped list,
    // just after "minimap/a.dat" as in the archive.
    if (ignore_case) {
        extracted.erase(extracted.begin());
        skipped.insert(skipped.begin() + 1, "Minimap/b.dat");
    } else {
        tree.insert({"Minimap/", "Minimap/b.dat"});
    }
    // The link made above is part of the client folder's tree.
    if (links) {
        tree.insert("linked");
    }

    ConsoleCapture console;
    const ExtractionResult result = manager.extract_zip_selective(zip.string(), client.string());
    EXPECT_EQ(result.extracted_files, extracted);
    EXPECT_EQ(result.skipped_files, skipped);
    EXPECT_EQ(tree_of(client), tree);
    EXPECT_EQ(read_file(client / "data" / "minimap" / "c.dat"), "ccc");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    // Entries that could not be written stand in neither list.
    Strings warnings = console.lines();
    // The link entry comes before secret.bin in the archive, so its warning comes first.
    if (links) {
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front().rfind("Warning: Could not extract linked/through.txt: ", 0), 0U);
        warnings.erase(warnings.begin());
    }
    EXPECT_EQ(warnings, Strings{"Warning: Could not extract secret.bin: the entry is encrypted"});
    // The JSON starts with the extracted list, whose first name depends on the case rule above.
    EXPECT_EQ(result.to_json().dump().rfind(R"({"extracted_files":[")" + extracted.front() + R"(",)", 0), 0U);

    // The check afterwards: every entry left out is missing, so it fails.
    const VerificationInfo check = FileManager::verify_extraction(zip.string(), client.string());
    EXPECT_FALSE(check.success);
    // Missing entries follow archive order: the skipped ones, then the link entry and the
    // encrypted entry, which were not written.
    Strings missing = skipped;
    if (links) {
        missing.emplace_back("linked/through.txt");
    }
    missing.emplace_back("secret.bin");
    EXPECT_EQ(check.missing_files, missing);
    EXPECT_TRUE(check.corrupted_files.empty());
    // Only file entries count: 16 plain files plus secret.bin make 17, and the link entry makes
    // 18. The "data/empty" folder entry does not count.
    EXPECT_EQ(check.total_files_in_zip, links ? 18U : 17U);
    // Six written file entries, or five where "Minimap/b.dat" counts as excluded. The folder entry
    // is not counted.
    EXPECT_EQ(check.total_files_extracted, ignore_case ? 5U : 6U);
    if (!links) {
        GTEST_SKIP() << "the entry through a link: " << test::no_symbolic_links;
    }
}

// The same archive is extracted into a fresh target per case, with the exclusion list given or
// left out.
TEST_F(FileManagerTest, ExclusionListIsTheOneGivenOrTheFileManagers)
{
    const fs::path zip = dir / "client.zip";
    ZipBuilder().file("minimap/a.dat", "a").file("maps/b.dat", "b").file("readme.txt", "c").write(zip);
    struct Case
    {
        const char* name;
        std::optional<Strings> excluded;
        Strings extracted;
        Strings skipped;
    };
    const Case cases[] = {
        {"the file manager's list", std::nullopt, {"maps/b.dat", "readme.txt"}, {"minimap/a.dat"}},
        {"a list given", Strings{"maps"}, {"minimap/a.dat", "readme.txt"}, {"maps/b.dat"}},
        {"an empty list", Strings{}, {"minimap/a.dat", "maps/b.dat", "readme.txt"}, {}},
        {"names that match nothing safe", Strings{"", "..", "/"}, {"minimap/a.dat", "maps/b.dat", "readme.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir target;
        const ExtractionResult result = manager.extract_zip_selective(zip.string(), target.str(), c.excluded);
        EXPECT_EQ(result.extracted_files, c.extracted);
        EXPECT_EQ(result.skipped_files, c.skipped);
    }
}

// An archive that cannot be read ends the extraction with its error before anything is written,
// and makes the check fail with its console line.
TEST_F(FileManagerTest, AMissingOrBrokenArchiveWritesNothing)
{
    // A saved error page under a zip name is not an archive at all.
    write_file(dir / "page.zip", "<html>Not found</html>");
    for (const fs::path& zip : {dir / "page.zip", dir / "missing.zip"}) {
        SCOPED_TRACE(zip.string());
        // The throw comes before any writing, so the target folder is never made.
        EXPECT_THROW(manager.extract_zip_selective(zip.string(), client.string()), ArchiveError);
        EXPECT_FALSE(fs::exists(client));

        ConsoleCapture console;
        const VerificationInfo check = FileManager::verify_extraction(zip.string(), client.string());
        // Verification does not throw; it reports failure with zero counts and prints one error
        // line.
        EXPECT_EQ(check.to_json().dump(), R"({"success":false,"missing_files":[],"corrupted_files":[],)"
                                          R"("total_files_in_zip":0,"total_files_extracted":0})");
        ASSERT_EQ(console.lines().size(), 1U);
        EXPECT_EQ(console.lines()[0].rfind("Error during extraction verification: Could not open archive ", 0), 0U);
    }
}

TEST_F(FileManagerTest, VerificationComparesEveryFileEntryWithWhatIsOnDisk)
{
    // An archive of folders only has no file entries to check, so verification succeeds with zero
    // counts.
    const fs::path folders_only = dir / "folders.zip";
    ZipBuilder().folder("a").folder("a/b").write(folders_only);
    EXPECT_EQ(FileManager::verify_extraction(folders_only.string(), client.string()).to_json().dump(),
              R"({"success":true,"missing_files":[],"corrupted_files":[],"total_files_in_zip":0,)"
              R"("total_files_extracted":0})");

    const fs::path zip = dir / "client.zip";
    // The "bin" folder entry is not counted, so there are two file entries.
    ZipBuilder().folder("bin").file("bin/game.exe", "exe-bytes").file("conf/options.ini", "o=1").write(zip);
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool success;
        Strings missing;
        Strings corrupted;
        std::uint64_t extracted;
    };
    const Case cases[] = {
        {"all in place",
         [](const fs::path& root) {
             write_file(root / "bin" / "game.exe", "exe-bytes");
             // Same size but other content still passes, so this check goes by size.
             write_file(root / "conf" / "options.ini", "o=9");
         },
         true,
         {},
         {},
         2},
        {"a file of another size",
         [](const fs::path& root) {
             write_file(root / "bin" / "game.exe", "exe");
             write_file(root / "conf" / "options.ini", "o=1");
         },
         false,
         {},
         {"bin/game.exe"},
         2},
        {"a folder where a file belongs, a file missing",
         [](const fs::path& root) { fs::create_directories(root / "bin" / "game.exe"); },
         false,
         {"conf/options.ini"},
         {"bin/game.exe"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        c.prepare(root.path());
        const VerificationInfo check = FileManager::verify_extraction(zip.string(), root.str());
        EXPECT_EQ(check.success, c.success);
        EXPECT_EQ(check.missing_files, c.missing);
        EXPECT_EQ(check.corrupted_files, c.corrupted);
        EXPECT_EQ(check.total_files_in_zip, 2U);
        EXPECT_EQ(check.total_files_extracted, c.extracted);
    }
}

// --- Folder sizes and information ---

TEST_F(FileManagerTest, DirectorySizeCountsFilesBelowWithoutFollowingLinks)
{
    // The sizes below client are 4 + 2 + 0 = 6 bytes.
    write_file(client / "a.bin", "1234");
    write_file(client / "sub" / "deeper" / "b.bin", "56");
    write_file(client / "sub" / "empty.bin", "");
    write_file(outside / "big.bin", std::string(1000, 'x'));
    const bool links = test::symbolic_links_available();
    if (links) {
        // Inside the tree the link is not followed, so its 1000 bytes are not added to the tree's
        // size.
        fs::create_directory_symlink(outside, client / "linked");
    }
    struct Case
    {
        const char* name;
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Case> cases = {
        {"a tree", client, 6},
        {"a missing path", dir / "missing", 0},
        {"a file", client / "a.bin", 0},
    };
    if (links) {
        // Given directly as the path, the link's target is walked, giving 1000.
        cases.push_back({"a link given as the folder is walked", client / "linked", 1000});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileManager::get_directory_size(c.path.string()), c.size);
    }
    if (!links) {
        GTEST_SKIP() << "the links: " << test::no_symbolic_links;
    }
}

TEST_F(FileManagerTest, DirectoryInfoTotalsAndProtectedItems)
{
    // A missing folder gives no information at all, not zeros.
    EXPECT_EQ(manager.get_directory_info((dir / "missing").string()), std::nullopt);

    fs::create_directories(client);
    // A time with microseconds shows that last_modified keeps the fraction; the later whole-second
    // time is written without one.
    set_modified_at(client, file_time(fixed_time + 123456us));
    {
        ConsoleCapture console;
        const auto empty = manager.get_directory_info(client.string());
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->to_json().dump(),
                  R"({"path":)" + json_text(client.string()) +
                      R"(,"exists":true,"size":0,"file_count":0,"folder_count":0,"protected_items_present":[],)"
                      R"("last_modified":"2025-01-31T14:03:27.123456"})");
        EXPECT_TRUE(console.lines().empty());
    }

    write_file(client / "version.txt", "13.40");
    write_file(client / "conf" / "options.ini", "o=1");
    write_file(client / "conf" / "keys" / "k.ini", "k");
    write_file(client / "bin" / "game.exe", "exe");
    write_file(client / "launcher_config.json", "{}");
    write_file(outside / "big.bin", std::string(1000, 'x'));
    const bool links = test::symbolic_links_available();
    if (links) {
        fs::create_directory_symlink(outside, client / "linked");
    }
    set_modified_at(client, file_time(fixed_time));
    // "../outside" names nothing inside the folder and "minimap" does not exist, so neither shows
    // among the protected items.
    manager.set_protected_folders({"conf", "minimap", "../outside", "linked"});

    const auto info = manager.get_directory_info(client.string());
    ASSERT_TRUE(info);
    // 5 + 3 + 1 + 3 + 2 = 14 bytes in five files. The link's 1000 bytes are not counted, although
    // the link counts as a folder.
    EXPECT_EQ(info->size, 14U);
    EXPECT_EQ(info->file_count, 5U);
    EXPECT_EQ(info->folder_count, links ? 4U : 3U) << "conf, conf/keys, bin and the link to a folder";
    EXPECT_EQ(info->last_modified, "2025-01-31T14:03:27");
    const std::string linked = links ? R"({"name":"linked","type":"directory","size":1000},)" : "";
    // Protected folders come first in list order, then protected files. Through the link, the
    // linked folder's size is 1000.
    EXPECT_EQ(
        items_json(info->protected_items_present),
        R"([{"name":"conf","type":"directory","size":4},)" + linked +
            R"({"name":"launcher_config.json","type":"file","size":2},{"name":"version.txt","type":"file","size":5}])");
    if (!links) {
        GTEST_SKIP() << "the link: " << test::no_symbolic_links;
    }
}

// --- Temporary folders and folder structures ---

TEST_F(FileManagerTest, CleanupRemovesOnlyAnExistingFolderOfItsOwn)
{
    write_file(outside / "keep.txt", "k");
    write_file(dir / "plain.txt", "p");
    const bool links = test::symbolic_links_available();
    if (links) {
        fs::create_directory_symlink(outside, dir / "link");
    }
    write_file(dir / "temp" / "a" / "b.txt", "b");
    write_file(dir / "stuck" / "locked.txt", "l");
    write_file(dir / "stuck" / "z" / "later.txt", "l");
    // Removing any file named locked.txt fails, so the "stuck" folder cannot be removed.
    const FaultGuard fault([&](files::Operation operation, const fs::path& path) {
        return operation == files::Operation::remove && path.filename() == "locked.txt" ? access_denied()
                                                                                        : std::error_code();
    });
    struct Case
    {
        const char* name;
        fs::path path;
        bool removed;
        std::string warning; // the beginning of the line; none when empty
    };
    // A missing folder gives false without a warning. Anything that is not a folder of its own, or
    // that cannot be removed completely, gives false and one warning.
    std::vector<Case> cases = {
        {"a missing folder", dir / "missing", false, ""},
        {"a folder with content", dir / "temp", true, ""},
        {"a file", dir / "plain.txt", false, "Warning: Could not clean up temp files: "},
        {"a folder holding what cannot be removed", dir / "stuck", false, "Warning: Could not clean up temp files: "},
    };
    if (links) {
        cases.push_back({"a link to a folder", dir / "link", false, "Warning: Could not clean up temp files: "});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        EXPECT_EQ(FileManager::cleanup_temp_files(c.path.string()), c.removed);
        if (c.warning.empty()) {
            EXPECT_TRUE(console.lines().empty());
        } else {
            ASSERT_EQ(console.lines().size(), 1U);
            EXPECT_EQ(console.lines()[0].rfind(c.warning, 0), 0U) << console.lines()[0];
        }
        // symlink_status lets a link count as existing by itself; only removed or missing paths
        // are gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed && c.path != dir / "missing");
    }
    EXPECT_EQ(read_file(outside / "keep.txt"), "k");
    // The failed removal leaves the locked file where it was.
    EXPECT_TRUE(fs::exists(dir / "stuck" / "locked.txt"));
    if (!links) {
        GTEST_SKIP() << "the link: " << test::no_symbolic_links;
    }
}

TEST_F(FileManagerTest, DirectoryStructureListsTheFoldersThatExistAfterwards)
{
    const fs::path base = dir / "base";
    // A file takes the name of a requested folder, so that request is refused.
    write_file(base / "taken", "a file where a folder should go");
    fs::create_directories(base / "existing");
    fs::create_directories(outside);
    const bool links = test::symbolic_links_available();
    Strings refused = {"taken", "../escape"};
    if (links) {
        fs::create_directory_symlink(outside, base / "linked");
        // A path through a link, and the link itself, are refused as well.
        refused.insert(refused.end(), {"linked/x", "linked"});
    }
    const auto full = [&](const fs::path& relative) { return (base / relative).string(); };
    // A folder made is named with the system's separators.
    const auto made = [&](fs::path relative) { return (base / relative.make_preferred()).string(); };

    ConsoleCapture console;
    Strings requested = {"existing", "maps/deep"};
    requested.insert(requested.end(), refused.begin(), refused.end());
    requested.emplace_back("cache");
    // Created or already existing folders come back in request order; refused ones give one
    // warning each, in order.
    EXPECT_EQ(FileManager::create_directory_structure(base.string(), requested),
              (Strings{made("existing"), made("maps/deep"), made("cache")}));
    const Strings lines = console.lines();
    ASSERT_EQ(lines.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("Warning: Could not create directory " + full(refused[i]) + ": ", 0), 0U) << lines[i];
    }
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_TRUE(fs::is_empty(outside));

    // A JSON object gives its keys in order, an array its strings.
    EXPECT_EQ(FileManager::create_directory_structure(
                  base.string(), nlohmann::ordered_json::parse(R"({"z": {}, "a/b": null, "m": 1})")),
              (Strings{made("z"), made("a/b"), made("m")}));
    EXPECT_EQ(FileManager::create_directory_structure(base.string(), nlohmann::ordered_json::parse(R"(["y", "x"])")),
              (Strings{made("y"), made("x")}));
    // A plain string, an array holding a non-string, and null each throw.
    for (const char* bad : {R"("folder")", R"(["a", 1])", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FileManager::create_directory_structure(base.string(), nlohmann::ordered_json::parse(bad)),
                     LauncherError);
    }
    if (!links) {
        GTEST_SKIP() << "the link: " << test::no_symbolic_links;
    }
}

} // namespace
} // namespace kelmora
