/*
 * Tests for installing a client from a zip archive. `common_top_folder` chooses the folder level
 * to strip. `extract_client_archive` installs entries into a client folder and leaves protected
 * top-level names alone on updates. `inspect_archive` and `extract_archive` handle a whole archive
 * with no stripping or protection. Each `Extraction` test builds an archive with `ZipBuilder`
 * inside its own temporary folder, extracts it into install/client and compares the resulting
 * tree. `FaultGuard` makes chosen file operations fail, and `ClockGuard` fixes the clock.
 */
#include "install/client_archive.h"

#include "base/clock.h"
#include "base/errors.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

// Top-level names that an update leaves as the player has them; a first installation writes them
// like any other entry.
const std::vector<std::string> default_protected = {"minimap", "conf", "characterdata"};

// Whether names that differ only in case name one entry, as on Windows.
const bool names_ignore_case = platform::names_ignore_case();

// Every extraction test runs on one thread and on two: the result must not depend on it.
class Extraction : public testing::TestWithParam<unsigned>
{
protected:
    // The parameter is passed as the thread count. Failures come out as exceptions, so the
    // expected true only checks that a run which returns did succeed.
    void extract(bool first_install, const std::vector<std::string>& protected_list = default_protected)
    {
        EXPECT_TRUE(extract_client_archive(zip.string(), client.string(), protected_list, first_install, GetParam()));
    }
    // Extracts over an installed client; the failure's message, or empty when it succeeds.
    std::string update_failure()
    {
        // Always an update (first_install false). Only `FileSystemError` is caught here, so a test
        // comparing this message needs the failure to be of that type.
        try {
            extract(false);
        } catch (const FileSystemError& error) {
            return error.what();
        }
        return {};
    }

    // `zip` and `client` are built from `dir` and are declared after it, so member initialisation
    // order guarantees the folder exists first.
    TempDir dir;
    fs::path zip = dir / "client.zip";
    fs::path client = dir / "install" / "client";
};

// Names the instances with the suffixes 1_threads and 2_threads.
INSTANTIATE_TEST_SUITE_P(Threads, Extraction, testing::Values(1u, 2u), [](const auto& param_info) {
    return std::to_string(param_info.param) + "_threads";
});

TEST(CommonTopFolder, StripsOnlyAFolderLevelThatEveryEntrySharesWithTheFirst)
{
    struct Case
    {
        std::vector<std::string> names;
        std::string prefix;
    };
    // A prefix must end at a slash, so "a/x" and "ab/y" share nothing. A bare "client" entry still
    // fits the "client/" level. Absolute names and a lone file strip nothing. Where case is
    // ignored, the first entry's spelling is returned.
    const Case cases[] = {
        {{"client-13.40/", "client-13.40/Kelmora.exe", "client-13.40/conf/options.ini"}, "client-13.40/"},
        {{"client-13.40/Kelmora.exe", "client-13.40/conf/options.ini"}, "client-13.40/"},
        {{"client/", "client/x", "client"}, "client/"},
        {{"Kelmora.exe", "conf/options.ini"}, ""},
        {{"conf/options.ini", "Kelmora.exe"}, ""},
        {{"a/x", "b/y"}, ""},
        {{"a/x", "ab/y"}, ""},
        {{"/abs/x", "/abs/y"}, ""},
        {{"Kelmora.exe"}, ""}, // a lone top-level file is installed as that file
        {{"Client/", "client/x", "CLIENT/y"}, names_ignore_case ? "Client/" : ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        EXPECT_EQ(common_top_folder(c.names), c.prefix);
    }
}

TEST_P(Extraction, StripsTheCommonFolderAndSkipsProtectedEntriesOnUpdates)
{
    ZipBuilder()
        .folder("client-13.40")
        .file("client-13.40/Kelmora.exe", "new exe")
        .folder("client-13.40/conf")
        .file("client-13.40/conf/options.ini", "shipped options")
        .file("client-13.40/minimap/map.bin", "shipped map")
        .file("client-13.40/Minimap/other.bin", "the player's minimap folder on Windows only")
        .file("client-13.40/CONF/keys.ini", "the player's conf folder on Windows only")
        .file("client-13.40/characterdata", "a top-level file of a protected name")
        .file("client-13.40/bin/conf/deep.ini", "only the top level is protected")
        .file("client-13.40/conf\\backslash.ini", "lands in conf on Windows")
        .write(zip);

    struct Case
    {
        bool first_install;
        std::set<std::string> tree;
    };
    // Where names ignore case, "Minimap" and "CONF" are the protected folders: an update leaves them
    // alone and a first installation fills the folders of the names seen first. Elsewhere they are
    // folders of their own, installed either way.
    const std::set<std::string> updated = {"Kelmora.exe",       "bin/",  "bin/conf/",
                                           "bin/conf/deep.ini", "conf/", "conf/options.ini"};
    // "conf/backslash.ini" is expected on every platform, so the backslash is read as a separator;
    // it is missing from updates only because it lands in the protected conf. The top-level file
    // "characterdata" is skipped as well, because protection covers files and not just folders.
    std::set<std::string> installed = updated;
    installed.insert({"conf/backslash.ini", "minimap/", "minimap/map.bin", "characterdata"});
    Case cases[] = {{false, updated}, {true, installed}};
    if (names_ignore_case) {
        cases[1].tree.insert({"conf/keys.ini", "minimap/other.bin"});
    } else {
        for (auto& c : cases) {
            c.tree.insert({"CONF/", "CONF/keys.ini", "Minimap/", "Minimap/other.bin"});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_install ? "first installation" : "update");
        // Each case starts from a client holding the player's conf/options.ini, which an update
        // must keep and a first installation must replace.
        fs::remove_all(client);
        write_file(client / "conf" / "options.ini", "player options");
        ConsoleCapture console;
        extract(c.first_install);
        EXPECT_EQ(tree_of(client), c.tree);
        EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), c.first_install ? "shipped options" : "player options");
        // A successful run prints nothing.
        EXPECT_TRUE(console.lines().empty());
    }
}

TEST_P(Extraction, NothingIsWrittenOutsideTheClientFolder)
{
    const fs::path absolute = dir / "absolute.txt";
    ZipBuilder()
        .file("../outside.txt", "x")
        .file("..\\outside.txt", "x")
        .file("a/../../outside.txt", "x")
        .file(absolute.string(), "x")
        .file("C:/outside.txt", "x")
        .file("C:outside.txt", "x")
        .file("\\\\server\\share\\outside.txt", "x")
        .file(".. \\outside.txt", "x")
        .file("sub/./ok.txt", "inside")
        .file("sub/../top.txt", "inside too")
        .symlink("link", "../../outside")
        .write(zip);
    // The run still succeeds: escaping entries are dropped without an error rather than failing
    // the extraction.
    extract(true);
    // Only entries that resolve inside the client remain. "sub/../top.txt" resolves to top.txt
    // within it, while "a/../../outside.txt", drive names, UNC names and absolute paths leave
    // nothing anywhere under the temporary folder.
    EXPECT_EQ(tree_of(dir.path()),
              (std::set<std::string>{"client.zip", "install/", "install/client/", "install/client/link",
                                     "install/client/sub/", "install/client/sub/ok.txt", "install/client/top.txt"}));
    EXPECT_EQ(read_file(client / "sub" / "ok.txt"), "inside");
    // A link entry becomes a plain file holding the link's text: extraction never creates links.
    EXPECT_FALSE(fs::is_symlink(client / "link"));
    EXPECT_EQ(read_file(client / "link"), "../../outside");
}

// A file in use (its opening refused) is moved aside and written again; when that fails too, the
// extraction fails naming the file.
TEST_P(Extraction, AFileThatCannotBeWrittenIsMovedAsideOrFailsTheExtraction)
{
    // With the clock fixed, the timestamp suffix of the moved-aside name is known in advance.
    const ClockGuard clock(Clock::time_point(std::chrono::seconds(1738332207)));
    const std::string aside = "Kelmora.exe.old_20250131140327";
    struct Case
    {
        const char* name;
        int open_denials;   // how many openings of the destination are refused
        bool rename_denied; // moving it aside is refused too
        bool existing;
        std::string failure; // empty when the extraction succeeds
    };
    // Case 2: the first opening is refused, the file is moved aside, then the second opening is
    // refused too. The old exe is left only under the aside name. Case 4: with no file present
    // nothing can be moved, so the plain permission error is reported instead of the locked one.
    const Case cases[] = {
        {"in use, moved aside", 1, false, true, ""},
        {"still refused after moving aside", 2, false, true,
         "Could not extract Kelmora.exe: the file is locked by another program"},
        {"cannot be moved aside", 1, true, true,
         "Could not extract Kelmora.exe: the file is locked by another program"},
        {"refused with nothing there", 1, false, false, "Could not extract Kelmora.exe: permission denied"},
    };
    ZipBuilder().file("Kelmora.exe", "new exe").file("z.txt", "z").write(zip);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        fs::create_directories(client);
        if (c.existing) {
            write_file(client / "Kelmora.exe", "running exe");
        }
        // Counted down on each refused opening. The guard matches only Kelmora.exe, so z.txt is
        // written normally and shows that the run carries on after a successful retry.
        int denials = c.open_denials;
        const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
            if (path.filename() != "Kelmora.exe") {
                return {};
            }
            if (operation == files::Operation::open_for_writing && denials > 0) {
                --denials;
                return access_denied();
            }
            if (operation == files::Operation::rename && c.rename_denied) {
                return access_denied();
            }
            return {};
        });
        EXPECT_EQ(update_failure(), c.failure);
        if (c.failure.empty()) {
            EXPECT_EQ(tree_of(client), (std::set<std::string>{"Kelmora.exe", aside, "z.txt"}));
            EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
            EXPECT_EQ(read_file(client / aside), "running exe");
        } else if (c.rename_denied) {
            EXPECT_EQ(read_file(client / "Kelmora.exe"), "running exe");
        } else if (c.existing) {
            EXPECT_EQ(read_file(client / aside), "running exe");
            EXPECT_FALSE(fs::exists(client / "Kelmora.exe"));
        }
    }
}

// An entry that cannot be read as recorded fails the extraction with its reason, whichever thread
// meets it, and leaves no part of its file.
TEST_P(Extraction, ADamagedEntryFailsTheExtractionWithItsReason)
{
    struct Case
    {
        const char* name;
        std::function<void(ZipBuilder&)> add;
        std::string failure;
    };
    const Case cases[] = {
        {"encrypted", [](ZipBuilder& archive) { archive.encrypted("data/bad.bin", "hidden"); },
         "Could not extract data/bad.bin: the entry is encrypted"},
        {"damaged", [](ZipBuilder& archive) { archive.damaged("data/bad.bin", std::string(5000, 'd')); },
         "Could not extract data/bad.bin: CRC error"},
        {"more data than recorded",
         [](ZipBuilder& archive) { archive.understated("data/bad.bin", std::string(200000, 'b'), 100); },
         "Could not extract data/bad.bin: the entry holds more data than its recorded size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        ZipBuilder archive;
        // Because a top-level file is present, no folder level is stripped and the expected names
        // keep their "data/" prefix.
        archive.file("readme.txt", "a top-level file, so no folder level is stripped");
        for (int i = 0; i < 40; ++i) {
            // The bad entry sits among 40 good ones, so with two threads it can be met by either
            // worker.
            if (i == 17) {
                c.add(archive);
            }
            archive.file("data/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
        }
        archive.write(zip);
        EXPECT_EQ(update_failure(), c.failure);
        // No partly written file remains after the failure.
        EXPECT_FALSE(fs::exists(client / "data" / "bad.bin"));
    }
}

// Entries are handled in archive order and a later copy overwrites an earlier one. Where case is
// ignored, "A.txt" and "a.txt" are one file, and the final "a.txt" entry wins.
TEST_P(Extraction, ANameGivenTwiceEndsWithItsLastCopy)
{
    ZipBuilder()
        .file("a.txt", "first")
        .file("b.txt", "b")
        .file("A.txt", "other case")
        .file("a.txt", "second")
        .write(zip);
    extract(false);
    EXPECT_EQ(read_file(client / "a.txt"), "second");
    // One file where names ignore case.
    EXPECT_EQ(read_file(client / "A.txt"), names_ignore_case ? "second" : "other case");
    EXPECT_EQ(read_file(client / "b.txt"), "b");
}

TEST_P(Extraction, AFolderThatCannotBeCreatedFailsTheRunAfterTheEntriesBeforeIt)
{
    struct Case
    {
        const char* name;
        ZipBuilder archive;
        std::set<std::string> tree;
    };
    const Case cases[] = {
        {"a protected file where the archive has a folder",
         ZipBuilder().file("Kelmora.exe", "exe").file("conf/options.ini", "o").file("z.txt", "z"),
         {"Kelmora.exe", "conf"}},
        {"the archive's own file where a later entry needs a folder",
         ZipBuilder().file("Kelmora.exe", "exe").file("bin", "a file").file("bin/lib.dll", "d").file("z.txt", "z"),
         {"Kelmora.exe", "bin", "conf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        // A file named conf stands where the archive needs a folder. The runs are first
        // installations, so conf is not skipped as protected.
        write_file(client / "conf", "a protected file");
        c.archive.write(zip);
        try {
            extract(true);
            ADD_FAILURE() << "extracted";
        } catch (const FileSystemError& error) {
            // `rfind` from position 0 is a prefix test: the message must start with the quoted
            // text.
            EXPECT_EQ(std::string(error.what()).rfind("Could not create folder ", 0), 0u) << error.what();
        }
        // Entries before the failing one are written and later ones (z.txt, bin/lib.dll) are not,
        // even with two threads. "conf" and "bin" have no slash because they remain files.
        EXPECT_EQ(tree_of(client), c.tree);
    }
}

TEST_P(Extraction, AnArchiveThatCannotBeOpenedFailsWithTheReadersError)
{
    // A web page saved as the download is not a zip. The reader refuses it before anything in the
    // client changes.
    write_file(zip, "<html>Rate limit exceeded</html>");
    write_file(client / "conf" / "options.ini", "player options");
    EXPECT_THROW(extract(false), ArchiveError);
    EXPECT_EQ(tree_of(client), (std::set<std::string>{"conf/", "conf/options.ini"}));
}

TEST(InspectArchive, GivesTheEntryCountAndUncompressedTotalOrRefusesANonArchive)
{
    TempDir dir;
    ZipBuilder().folder("c").file("c/a.bin", std::string(70000, 'a')).file("c/b.txt", "bb").write(dir / "c.zip");
    const ArchiveSummary summary = inspect_archive((dir / "c.zip").string());
    // The folder entry counts as an entry, so three. The total counts file contents only: 70000 +
    // 2 = 70002.
    EXPECT_EQ(summary.entry_count, 3u);
    EXPECT_EQ(summary.uncompressed_total, 70002u);

    write_file(dir / "page.zip", "<!DOCTYPE html><title>Download</title>");
    EXPECT_THROW(inspect_archive((dir / "page.zip").string()), ArchiveError);
}

// Unlike the client extraction, no folder level is stripped and nothing is protected:
// "client-13.40/" stays in the paths.
TEST(ExtractArchive, ExtractsEverythingAndPassesTheFirstFailureOn)
{
    TempDir dir;
    ZipBuilder()
        .file("client-13.40/conf/options.ini", "shipped")
        .file("../escape.txt", "x")
        .damaged("client-13.40/damaged.bin", "0123456789")
        .file("client-13.40/late.txt", "never reached")
        .write(dir / "c.zip");
    // This old copy is overwritten, since `extract_archive` protects no names.
    write_file(dir / "out" / "client-13.40" / "conf" / "options.ini", "old");
    try {
        extract_archive((dir / "c.zip").string(), (dir / "out").string());
        ADD_FAILURE() << "extracted";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not extract client-13.40/damaged.bin: CRC error");
    }
    // The escaping entry is skipped and the damaged one throws, so damaged.bin and the later
    // late.txt are absent. Nothing appears beside "out" either.
    EXPECT_EQ(tree_of(dir / "out"),
              (std::set<std::string>{"client-13.40/", "client-13.40/conf/", "client-13.40/conf/options.ini"}));
    EXPECT_EQ(read_file(dir / "out" / "client-13.40" / "conf" / "options.ini"), "shipped");
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

} // namespace
} // namespace kelmora
