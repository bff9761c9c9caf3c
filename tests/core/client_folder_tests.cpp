/*
 * Tests LauncherCore's file operations on an installation directory and its client folder:
 * cleaning, pruning moved-aside copies, backing up and restoring the protected folders, and
 * extracting and moving an update. A FaultGuard installs a seam that sees each files::Operation
 * (remove or rename) and its path before it happens and may return an error code. That stands in
 * for locked files and renames between volumes. ConsoleCapture collects the warning lines the core
 * prints. ClockGuard fixes the clock, so every entry a call moves aside ends in ".old_" plus
 * stamp. Results are mostly compared with tree_of, a set of relative paths in which a trailing "/"
 * marks a folder.
 */
#include "launcher_core.h"

#include "base/clock.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::access_denied;
using test::ClockGuard;
using test::ConsoleCapture;
using test::FaultGuard;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using test::ZipBuilder;

using namespace std::chrono_literals;

// An installation directory with its client folder; portable mode off.
class ClientFolder : public testing::Test
{
protected:
    // The core works on the temporary directory as its installation directory, with executable_dir
    // set to its "exe" subfolder.
    ClientFolder() : core(dir.str(), options()) {}

    CoreOptions options() const
    {
        CoreOptions result;
        result.executable_dir = (dir / "exe").string();
        return result;
    }

    // Backdates the modification time by the given hours so tests can order entries by age.
    static void set_age(const fs::path& path, std::chrono::hours age)
    {
        test::set_modified_at(path, fs::file_time_type::clock::now() - age);
    }

    static std::vector<std::string> sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // dir is declared before core, so the directory exists when the constructor passes dir.str()
    // to core.
    TempDir dir;
    LauncherCore core;
    fs::path client = dir / "client";
    std::string client_text = client.string();
    // stamp must match this fixed time in the digits the core appends after ".old_"; changing one
    // means changing the other.
    const ClockGuard clock{Clock::time_point(std::chrono::seconds(1738332207))};
    const std::string stamp = "20250131140327";
};

TEST_F(ClientFolder, CleaningRemovesUnprotectedEntriesAndOnlyLinksNotTheirTargets)
{
    {
        ConsoleCapture console;
        // A missing directory is no error and prints nothing.
        core.clean_target_directory((dir / "missing").string());
        EXPECT_TRUE(console.lines().empty());
    }
    write_file(dir / "outside" / "keep.txt", "not the client's");
    write_file(client / "Minimap" / "map.bin", "m");
    write_file(client / "conf" / "options.ini", "o");
    write_file(client / "characterdata", "a protected file");
    write_file(client / "Kelmora.exe", "exe");
    write_file(client / "bin" / "sub" / "lib.dll", "d");
    write_file(client / "notes.old_copy", "n");
    // An earlier minimap that a pack moved aside is the player's: kept. Look-alikes are not.
    write_file(client / "minimap_backup_1765900000" / "map.bin", "earlier minimap");
    write_file(client / "minimap_backup_" / "x", "x");
    write_file(client / "minimap_backup_17659x" / "x", "x");
    // Links are made only where the system allows them; without them the test still checks
    // everything else and skips at the end.
    const bool links = test::symbolic_links_available();
    if (links) {
        fs::create_directory_symlink(dir / "outside", client / "linked_folder");
        fs::create_symlink(dir / "outside" / "keep.txt", client / "linked_file");
        fs::create_symlink(dir / "nowhere", client / "dangling");
    }

    ConsoleCapture console;
    core.clean_target_directory(client_text);
    // Protected names stay, and so do minimap_backup_ folders followed by digits only; all else is
    // removed.
    std::set<std::string> kept = {"characterdata", "conf/", "conf/options.ini", "minimap_backup_1765900000/",
                                  "minimap_backup_1765900000/map.bin"};
    if (platform::names_ignore_case()) {
        // "Minimap" is the player's "minimap" folder where names ignore case.
        kept.insert({"Minimap/", "Minimap/map.bin"});
    }
    EXPECT_EQ(tree_of(client), kept);
    // The file behind linked_file and linked_folder survives, so cleaning removes the links
    // themselves and does not follow them.
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "not the client's");
    EXPECT_TRUE(console.lines().empty());
    if (!links) {
        GTEST_SKIP() << "the links: " << test::no_symbolic_links;
    }
}

// What is in use is moved aside under the call's one timestamp; what can be neither removed nor
// renamed stays with its warning, as does what fails otherwise. The seam stands in for Windows
// refusing to delete files in use; removal and renaming fail for the chosen paths only.
TEST_F(ClientFolder, CleaningMovesAsideWhatIsInUseAndWarnsAboutTheRest)
{
    // The message is taken at run time because its wording differs between platforms.
    const std::string io_error = std::make_error_code(std::errc::io_error).message();
    write_file(client / "conf" / "options.ini", "protected");
    write_file(client / "Kelmora.exe", "running");
    write_file(client / "bin" / "lib.dll", "loaded");
    write_file(client / "broken.dat", "unreadable disk");
    write_file(client / "stuck.dat", "held and pinned");
    write_file(client / "gone.txt", "removable");
    // Removal is refused as access denied for the executable, lib.dll and stuck.dat; broken.dat's
    // removal fails with an I/O error; only stuck.dat's rename is also refused.
    const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
        const auto name = path.filename().string();
        if (operation == files::Operation::remove &&
            (name == "Kelmora.exe" || name == "lib.dll" || name == "stuck.dat")) {
            return access_denied();
        }
        if (operation == files::Operation::remove && name == "broken.dat") {
            return std::make_error_code(std::errc::io_error);
        }
        if (operation == files::Operation::rename && name == "stuck.dat") {
            return access_denied();
        }
        return {};
    });
    ConsoleCapture console;
    core.clean_target_directory(client_text);
    // bin is renamed as a whole because lib.dll inside it could not be removed. broken.dat keeps
    // its name: an I/O error leads to no rename, though its rename would have succeeded. gone.txt
    // is removed.
    EXPECT_EQ(tree_of(client),
              (std::set<std::string>{"conf/", "conf/options.ini", "Kelmora.exe.old_" + stamp, "bin.old_" + stamp + "/",
                                     "bin.old_" + stamp + "/lib.dll", "stuck.dat", "broken.dat"}));
    EXPECT_EQ(read_file(client / ("Kelmora.exe.old_" + stamp)), "running");
    // Both lists are sorted because the order of the warnings is not fixed.
    EXPECT_EQ(sorted(console.lines()),
              sorted({"Warning: could not remove or rename locked item: " + (client / "stuck.dat").string(),
                      "Warning deleting " + (client / "broken.dat").string() + ": " + io_error}));
}

TEST_F(ClientFolder, PruningKeepsTheFiveNewestOfEachGroup)
{
    // Entries moved aside by earlier runs that are still in use: the cleaning cannot remove them
    // and moves them aside once more (a second suffix, same group), then the pruning removes the
    // oldest. The seam refuses removal of every entry until it carries this call's suffix.
    const std::string now = ".old_" + stamp;
    // Refuses removal of every entry whose top-level name does not yet end in this call's ".old_"
    // suffix, so each old entry is first moved aside again.
    const auto in_use = [&](files::Operation operation, const fs::path& path) -> std::error_code {
        const fs::path relative = path.lexically_relative(client);
        const std::string top = relative.empty() ? "" : relative.begin()->string();
        // Checks whether the top-level name ends with the suffix.
        const bool moved_now = top.size() >= now.size() && top.compare(top.size() - now.size(), now.size(), now) == 0;
        return operation == files::Operation::remove && !moved_now ? access_denied() : std::error_code{};
    };
    struct Case
    {
        const char* name;
        bool prune;
        std::vector<std::string> entries; // newest first; "/" marks a folder
        std::set<std::string> remaining;
    };
    // Group one has seven copies and prunes down to its five newest, dropping the folder and the
    // file with the two oldest timestamps. lib.dll is its own group and stays. The double-suffixed
    // name counts in the same group. Exactly five copies all stay, and without pruning six stay.
    const Case cases[] = {
        {"seven of one group",
         true,
         {"Kelmora.exe.old_20250107000000", "Kelmora.exe.old_20250106000000.old_20250106100000",
          "Kelmora.exe.old_20250105000000/", "Kelmora.exe.old_20250104000000", "Kelmora.exe.old_20250103000000",
          "Kelmora.exe.old_20250102000000/", "Kelmora.exe.old_20250101000000", "lib.dll.old_20250101000000"},
         {"Kelmora.exe.old_20250107000000" + now, "Kelmora.exe.old_20250106000000.old_20250106100000" + now,
          "Kelmora.exe.old_20250105000000" + now + "/", "Kelmora.exe.old_20250104000000" + now,
          "Kelmora.exe.old_20250103000000" + now, "lib.dll.old_20250101000000" + now}},
        {"five, one of them moved aside now",
         true,
         {"Kelmora.exe.old_20250104000000", "Kelmora.exe.old_20250103000000", "Kelmora.exe.old_20250102000000",
          "Kelmora.exe.old_20250101000000", "Kelmora.exe"},
         {"Kelmora.exe.old_20250104000000" + now, "Kelmora.exe.old_20250103000000" + now,
          "Kelmora.exe.old_20250102000000" + now, "Kelmora.exe.old_20250101000000" + now, "Kelmora.exe" + now}},
        {"no pruning",
         false,
         {"Kelmora.exe.old_20250106000000", "Kelmora.exe.old_20250105000000", "Kelmora.exe.old_20250104000000",
          "Kelmora.exe.old_20250103000000", "Kelmora.exe.old_20250102000000", "Kelmora.exe.old_20250101000000"},
         {"Kelmora.exe.old_20250106000000" + now, "Kelmora.exe.old_20250105000000" + now,
          "Kelmora.exe.old_20250104000000" + now, "Kelmora.exe.old_20250103000000" + now,
          "Kelmora.exe.old_20250102000000" + now, "Kelmora.exe.old_20250101000000" + now}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        // Ages start at one hour and grow, so the first listed entry is the newest by modification
        // time as well as by name.
        int age = 1;
        for (const auto& entry : c.entries) {
            const bool folder = entry.back() == '/';
            const fs::path path = client / (folder ? entry.substr(0, entry.size() - 1) : entry);
            write_file(folder ? path / "inside.txt" : path, "old");
            set_age(path, std::chrono::hours(age++));
        }
        const FaultGuard faults(in_use);
        ConsoleCapture console;
        // The second argument turns pruning on.
        core.clean_target_directory(client_text, c.prune);
        std::set<std::string> top_level;
        for (const auto& entry : fs::directory_iterator(client)) {
            top_level.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
        }
        EXPECT_EQ(top_level, c.remaining);
        EXPECT_TRUE(console.lines().empty());
    }
}

// Compared whole through the defaulted ==, so any change to time or permissions is detected.
struct Metadata
{
    fs::file_time_type time;
    fs::perms permissions;
    bool operator==(const Metadata&) const = default;
};

// Modification time and permissions of every entry under a folder, by relative path.
std::map<std::string, Metadata> metadata_of(const fs::path& root)
{
    std::map<std::string, Metadata> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        result[entry.path().lexically_relative(root).generic_string()] =
            Metadata{test::modified_at(entry.path()), fs::status(entry.path()).permissions()};
    }
    return result;
}

TEST_F(ClientFolder, BackupAndRestoreKeepTimesAndPermissionsAndRestoreDropsWhatTheBackupLacks)
{
    struct Case
    {
        const char* name;
        bool across_volumes; // renaming out of the backup fails as it does between two volumes
    };
    // The second case forces the restore to copy the backup in instead of renaming it.
    for (const Case c : {Case{"same volume: moved", false}, Case{"another volume: copied", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        const fs::path backup = dir / "tmp" / c.name / "backup";
        write_file(client / "conf" / "options.ini", "player options");
        write_file(client / "conf" / "keys" / "bind.ini", "binds");
        write_file(client / "characterdata", "a protected file");
        write_file(client / "Kelmora.exe", "not protected");
        // Distinct permissions and ages on files and folders show whether the copies keep them;
        // ages are set after all writes so no later write resets them.
        fs::permissions(client / "conf" / "options.ini", fs::perms(0640));
        fs::permissions(client / "characterdata", fs::perms(0600));
        fs::permissions(client / "conf" / "keys", fs::perms(0750));
        set_age(client / "conf" / "options.ini", 30h);
        set_age(client / "conf" / "keys" / "bind.ini", 40h);
        set_age(client / "conf" / "keys", 50h);
        set_age(client / "conf", 60h);
        set_age(client / "characterdata", 70h);
        auto before = metadata_of(client);
        // The executable is not protected, so the backup lacks it.
        before.erase("Kelmora.exe");

        core.backup_protected_folders_from_target(backup.string(), client_text);
        EXPECT_EQ(metadata_of(backup), before);
        EXPECT_EQ(read_file(backup / "conf" / "keys" / "bind.ini"), "binds");

        // The player's files change after the backup; the restore puts back exactly the backup.
        write_file(client / "conf" / "options.ini", "changed");
        write_file(client / "conf" / "added.txt", "added after the backup");
        write_file(client / "characterdata", "changed");
        write_file(client / "minimap" / "new.bin", "not in the backup: left alone");
        const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
            // Only renames of entries directly inside the backup folder fail, which are the
            // top-level protected entries being moved back.
            const bool from_backup = path.parent_path() == backup;
            return c.across_volumes && operation == files::Operation::rename && from_backup
                       ? std::make_error_code(std::errc::cross_device_link)
                       : std::error_code{};
        });
        core.restore_protected_folders_to_target(backup.string(), client_text);

        // The restore replaces conf and characterdata whole, so added.txt is gone. minimap, absent
        // from the backup, is left alone.
        EXPECT_EQ(tree_of(client),
                  (std::set<std::string>{"Kelmora.exe", "characterdata", "conf/", "conf/keys/", "conf/keys/bind.ini",
                                         "conf/options.ini", "minimap/", "minimap/new.bin"}));
        auto after = metadata_of(client);
        after.erase("Kelmora.exe");
        after.erase("minimap");
        after.erase("minimap/new.bin");
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
        EXPECT_EQ(read_file(client / "characterdata"), "a protected file");
        // Moving leaves the backup empty; copying leaves it whole.
        EXPECT_EQ(tree_of(backup).empty(), !c.across_volumes);
    }
}

TEST_F(ClientFolder, BackupSkipsMissingNamesAndNamesListedTwiceAndRefusesAnExistingFolderCopy)
{
    // minimap does not exist and conf is listed twice.
    core.set_protected_folders({"conf", "minimap", "conf"});
    write_file(client / "conf" / "options.ini", "o");
    const std::string backup = (dir / "backup").string();
    ConsoleCapture console;
    core.backup_protected_folders_from_target(backup, client_text);
    // The missing name is skipped silently, and conf is copied only once.
    EXPECT_EQ(tree_of(backup), (std::set<std::string>{"conf/", "conf/options.ini"}));
    EXPECT_TRUE(console.lines().empty());

    try {
        // A second backup into the same folder throws FileSystemError instead of overwriting.
        core.backup_protected_folders_from_target(backup, client_text);
        ADD_FAILURE() << "copied over an existing backup";
    } catch (const FileSystemError& error) {
        EXPECT_NE(std::string(error.what()).find("already exists"), std::string::npos) << error.what();
    }

    // A restore without a backup folder touches nothing.
    write_file(client / "conf" / "added.txt", "a");
    // Without a backup folder the client's conf keeps added.txt.
    core.restore_protected_folders_to_target((dir / "no-backup").string(), client_text);
    EXPECT_EQ(tree_of(client), (std::set<std::string>{"conf/", "conf/added.txt", "conf/options.ini"}));
}

TEST_F(ClientFolder, AFailedRestoreKeepsTheBackupAndThePlayersEntry)
{
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "characterdata" / "save.dat", "player save");
    const fs::path backup = dir / "tmp" / "backup";
    core.backup_protected_folders_from_target(backup.string(), client_text);

    // A file of the player's characterdata is held open: as on Windows, the folder cannot be
    // renamed to make room (through the file-system seam).
    const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
        return operation == files::Operation::rename && path == client / "characterdata" ? access_denied()
                                                                                         : std::error_code{};
    });
    const std::string reason =
        "Could not move " + (client / "characterdata").string() + " aside to restore it: " + access_denied().message();

    try {
        core.restore_protected_folders_to_target(backup.string(), client_text);
        ADD_FAILURE() << "restored";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(std::string(error.what()), reason);
    }
    // conf has already left the backup, so it was restored before the failure; characterdata stays
    // in the backup for a later try.
    EXPECT_EQ(tree_of(backup), (std::set<std::string>{"characterdata/", "characterdata/save.dat"}));
    EXPECT_EQ(tree_of(client),
              (std::set<std::string>{"characterdata/", "characterdata/save.dat", "conf/", "conf/options.ini"}));
    // The player's characterdata is still in place with its content.
    EXPECT_EQ(read_file(client / "characterdata" / "save.dat"), "player save");
    EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
}

// The restore moves each live entry aside, puts the backup in its place and only then deletes the
// aside copy. At every removal and rename it makes (through the file-system seam, before the call),
// the player's entry is whole in the client folder under its name or its moved-aside name, so a
// process ended there loses nothing.
TEST_F(ClientFolder, ARestoreCutShortAnywhereLeavesEveryProtectedEntryInTheClientFolder)
{
    struct Case
    {
        const char* name;
        bool across_volumes;    // renaming out of the backup fails: the backup is copied in
        bool aside_stays;       // the aside copy cannot be deleted afterwards
        bool copy_mode = false; // the installation-directory restore, which copies
    };
    // copy_mode covers the installation-directory restore, in which the protected folders lie
    // directly in the temporary directory.
    const Case cases[] = {
        {"moved in", false, false},
        {"copied in", true, false},
        {"aside copy cannot be deleted", false, true},
        {"installation directory", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = c.copy_mode ? dir.path() : client;
        // Clears every name a case may leave behind, "saved" included, so each case starts from
        // the same tree.
        for (const char* name : {"conf", "characterdata", "minimap", "saved"}) {
            fs::remove_all(root / name);
        }
        write_file(root / "conf" / "options.ini", "player options");
        write_file(root / "characterdata", "player save");
        const fs::path saved = dir / "saved";
        const fs::path backup = c.copy_mode ? saved / "backup" : dir / "tmp" / c.name / "backup";
        if (c.copy_mode) {
            // This form writes its backup into saved/backup, which is where backup points.
            core.backup_protected_folders(saved.string());
        } else {
            core.backup_protected_folders_from_target(backup.string(), client_text);
        }

        // Whole under its name, or under a moved-aside name.
        const auto reachable = [&](const std::string& name, const fs::path& file_inside, const std::string& content) {
            for (const auto& entry : fs::directory_iterator(root)) {
                const std::string entry_name = entry.path().filename().string();
                const fs::path file = file_inside.empty() ? entry.path() : entry.path() / file_inside;
                if ((entry_name == name || entry_name.rfind(name + ".old_", 0) == 0) && fs::is_regular_file(file) &&
                    read_file(file) == content) {
                    return true;
                }
            }
            return false;
        };
        int operations = 0;
        // Where conf lands when it is moved aside under this call's stamp.
        const fs::path aside_file = root / ("conf.old_" + stamp) / "options.ini";
        // Before every removal or rename, both protected entries must be whole under their own
        // name or a moved-aside name.
        const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
            ++operations;
            EXPECT_TRUE(reachable("conf", "options.ini", "player options")) << "before operation " << operations;
            EXPECT_TRUE(reachable("characterdata", "", "player save")) << "before operation " << operations;
            if (c.across_volumes && operation == files::Operation::rename && path.parent_path() == backup) {
                return std::make_error_code(std::errc::cross_device_link);
            }
            if (c.aside_stays && operation == files::Operation::remove && path == aside_file) {
                return access_denied();
            }
            return {};
        });
        ConsoleCapture console;
        if (c.copy_mode) {
            core.restore_protected_folders(saved.string());
        } else {
            core.restore_protected_folders_to_target(backup.string(), client_text);
        }

        // At least four operations ensure that the check ran several times during the restore.
        EXPECT_GE(operations, 4);
        EXPECT_EQ(read_file(root / "conf" / "options.ini"), "player options");
        EXPECT_EQ(read_file(root / "characterdata"), "player save");
        if (c.aside_stays) {
            EXPECT_EQ(read_file(aside_file), "player options");
            const std::string aside = (root / ("conf.old_" + stamp)).string();
            // The aside copy that cannot be deleted stays on disk and gives exactly one warning.
            EXPECT_EQ(console.lines(),
                      std::vector<std::string>{"Warning deleting " + aside + ": " + access_denied().message()});
        } else {
            EXPECT_TRUE(console.lines().empty());
            // When deletion works, no moved-aside entry is left.
            for (const auto& entry : fs::directory_iterator(root)) {
                EXPECT_EQ(entry.path().filename().string().find(".old_"), std::string::npos) << entry.path();
            }
        }
    }
}

TEST_F(ClientFolder, OlderOperationsWorkOnTheInstallationDirectoryAndTheDownloadFolder)
{
    write_file(dir / "conf" / "a.ini", "player");
    write_file(dir / "minimap" / "m.bin", "map");
    // Backs up the protected folders found directly in the installation directory into
    // saved/backup.
    core.backup_protected_folders((dir / "saved").string());
    EXPECT_EQ(tree_of(dir / "saved"), (std::set<std::string>{"backup/", "backup/conf/", "backup/conf/a.ini",
                                                             "backup/minimap/", "backup/minimap/m.bin"}));
    write_file(dir / "conf" / "a.ini", "changed");
    write_file(dir / "conf" / "extra.ini", "extra");
    core.restore_protected_folders((dir / "saved").string());
    // The restore replaces conf whole, dropping extra.ini, and copies the backup, which stays in
    // place.
    EXPECT_EQ(tree_of(dir / "conf"), (std::set<std::string>{"a.ini"}));
    EXPECT_EQ(read_file(dir / "conf" / "a.ini"), "player");
    EXPECT_TRUE(fs::exists(dir / "saved" / "backup" / "conf" / "a.ini")); // copied, not moved

    // The "../escape.txt" entry would leave the target folder and must be skipped.
    ZipBuilder()
        .file("client-13.40/Kelmora.exe", "new exe")
        .file("client-13.40/conf/options.ini", "shipped")
        .file("../escape.txt", "x")
        .write(dir / "c.zip");
    core.extract_update((dir / "c.zip").string());
    // extract_update writes into the client folder and keeps the archive's top folder.
    EXPECT_EQ(tree_of(client), (std::set<std::string>{"client-13.40/", "client-13.40/Kelmora.exe", "client-13.40/conf/",
                                                      "client-13.40/conf/options.ini"}));
    const fs::path download = dir / "downloadclient";
    core.extract_to_download_folder((dir / "c.zip").string(), download.string());
    EXPECT_EQ(read_file(download / "client-13.40" / "Kelmora.exe"), "new exe");
    // Neither extraction wrote the escaping entry outside its target.
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));

    fs::remove_all(client);
    fs::remove_all(download);
    write_file(download / "Kelmora.exe", "new exe");
    write_file(download / "bin" / "new.dll", "new");
    write_file(download / "conf" / "shipped.ini", "shipped");
    write_file(client / "Kelmora.exe", "old exe");
    write_file(client / "bin" / "old.dll", "old");
    write_file(client / "conf" / "player.ini", "player");
    // Files from the download replace the unprotected ones; bin's old.dll goes, and the protected
    // conf keeps the player's file without taking the shipped one.
    core.move_files_to_target(download.string(), client_text);
    EXPECT_EQ(tree_of(client),
              (std::set<std::string>{"Kelmora.exe", "bin/", "bin/new.dll", "conf/", "conf/player.ini"}));
    EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
    // Only what was not moved, the protected conf, remains in the download folder.
    EXPECT_EQ(tree_of(download), (std::set<std::string>{"conf/", "conf/shipped.ini"}));
}

} // namespace
} // namespace kelmora
