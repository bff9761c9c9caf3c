/*
 * Tests ZipReader and safe_destination against archives that ZipBuilder writes into a TempDir. A
 * reader opens and checks its archive in the constructor and lists entries() in archive order. It
 * streams one chosen entry to a file with extract_to_file, and reopen gives a second reader of the
 * same archive. Failures raise ArchiveError, or EntryWriteError with an error code when the
 * destination cannot be written, and a failed extraction leaves no target file behind.
 * safe_destination maps entry names to paths under a target folder and returns nullopt for names
 * that would leave it.
 */
#include "archive/zip_reader.h"

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::ZipBuilder;

// Text that deflates well but is larger than the reader's buffer, so it streams in several pieces.
std::string large_text()
{
    std::string text;
    // Grows until the text reaches 1500 * 1024 bytes; the numbered lines keep it distinct yet
    // repetitive enough to deflate well.
    for (int i = 0; text.size() < 1500 * 1024; ++i) {
        text += "line " + std::to_string(i) + " of the client data\n";
    }
    return text;
}

TEST(ZipReader, ListsEntriesInArchiveOrderAndStreamsEachToAFile)
{
    TempDir dir;
    const std::string large = large_text();
    // One entry of each kind (folder, deflated, stored, encrypted, empty), so the listing checks
    // every flag.
    ZipBuilder()
        .folder("client-13.40")
        .file("client-13.40/Kelmora.exe", large)
        .file("client-13.40/conf/options.ini", "volume=3\n", ZipBuilder::Method::stored)
        .encrypted("client-13.40/secret.bin", "hidden")
        .file("client-13.40/empty.txt", "")
        .write(dir / "client.zip");

    const ZipReader reader((dir / "client.zip").string());
    const auto& entries = reader.entries();
    ASSERT_EQ(entries.size(), 5u);
    const std::vector<std::string> names = {"client-13.40/", "client-13.40/Kelmora.exe",
                                            "client-13.40/conf/options.ini", "client-13.40/secret.bin",
                                            "client-13.40/empty.txt"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(entries[i].name, names[i]);
        // index is the position in entries(); only entry 0 is a folder and only entry 3 is
        // encrypted.
        EXPECT_EQ(entries[i].index, i);
        EXPECT_EQ(entries[i].is_folder, i == 0);
        EXPECT_EQ(entries[i].encrypted, i == 3);
    }
    EXPECT_EQ(entries[1].size, large.size());
    EXPECT_EQ(entries[2].size, 9u);
    // The folder and the empty file add nothing; the encrypted entry's 6 bytes count even though
    // it cannot be extracted.
    EXPECT_EQ(reader.uncompressed_total(), large.size() + 9 + 6);

    // extract_to_file returns the number of bytes it wrote.
    EXPECT_EQ(reader.extract_to_file(entries[1], (dir / "Kelmora.exe").string()), large.size());
    EXPECT_EQ(read_file(dir / "Kelmora.exe"), large);
    // An existing file is truncated, not appended to.
    write_file(dir / "options.ini", "an older and much longer content");
    reader.extract_to_file(entries[2], (dir / "options.ini").string());
    EXPECT_EQ(read_file(dir / "options.ini"), "volume=3\n");
    // An empty entry still creates a zero-length file.
    reader.extract_to_file(entries[4], (dir / "empty.txt").string());
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
    EXPECT_EQ(fs::file_size(dir / "empty.txt"), 0u);

    // A second reader of the same archive, as another thread would use it.
    const ZipReader again = reader.reopen();
    EXPECT_EQ(again.entries().size(), 5u);
    again.extract_to_file(again.entries()[2], (dir / "again.ini").string());
    EXPECT_EQ(read_file(dir / "again.ini"), "volume=3\n");
}

#ifndef _WIN32
TEST(ZipReader, ProgramsStoredWithUnixExecutePermissionStayRunnable)
{
    TempDir dir;
    ZipBuilder()
        .executable("bin/Quillmarsh.exe", "program")
        .file("conf/options.ini", "volume=3\n")
        .symlink("bin/link", "Quillmarsh.exe")
        .write(dir / "client.zip");
    const ZipReader reader((dir / "client.zip").string());
    const auto& entries = reader.entries();
    // The flag is set only for the entry stored with execute permission; the symlink entry does
    // not carry it.
    EXPECT_TRUE(entries[0].executable);
    EXPECT_FALSE(entries[1].executable);
    EXPECT_FALSE(entries[2].executable);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto destination = dir / ("out" + std::to_string(i));
        reader.extract_to_file(entries[i], destination.string());
        const bool runnable = (fs::status(destination).permissions() & fs::perms::owner_exec) != fs::perms::none;
        EXPECT_EQ(runnable, i == 0) << entries[i].name;
    }
}
#endif

TEST(ZipReader, RefusesFilesThatAreNotReadableArchives)
{
    TempDir dir;
    ZipBuilder().file("Kelmora.exe", large_text()).write(dir / "good.zip");
    const std::string good = read_file(dir / "good.zip");
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // An HTML error page, half an archive, an archive missing its last 10 bytes, and an empty
    // file.
    const Case cases[] = {
        {"html.zip", "<!DOCTYPE html><html><body>404 Not Found</body></html>"},
        {"truncated.zip", good.substr(0, good.size() / 2)},
        {"end-cut.zip", good.substr(0, good.size() - 10)},
        {"empty.zip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.bytes);
        try {
            ZipReader reader((dir / c.name).string());
            ADD_FAILURE() << "opened";
        } catch (const ArchiveError& error) {
            // rfind at position 0 checks that the message starts with the prefix naming the
            // archive's path.
            EXPECT_EQ(std::string(error.what()).rfind("Could not open archive " + (dir / c.name).string() + ": ", 0),
                      0u)
                << error.what();
        }
    }
    EXPECT_THROW(ZipReader((dir / "missing.zip").string()), ArchiveError);
}

TEST(ZipReader, EntriesThatCannotBeReadFailWithoutLeavingAPartFile)
{
    TempDir dir;
    // The damaged entry fails its CRC check, and the understated one holds 100000 bytes but
    // records only 1000.
    ZipBuilder()
        .encrypted("secret.bin", "hidden content")
        .damaged("damaged.bin", std::string(4000, 'd'))
        .understated("bomb.bin", std::string(100000, 'b'), 1000)
        .write(dir / "bad.zip");
    const ZipReader reader((dir / "bad.zip").string());
    const auto& entries = reader.entries();
    ASSERT_EQ(entries.size(), 3u);
    // size reports the recorded size, not the real length of the content.
    EXPECT_EQ(entries[2].size, 1000u);

    struct Case
    {
        std::size_t entry;
        const char* reason;
    };
    const Case cases[] = {
        {0, "the entry is encrypted"},
        {1, "CRC error"},
        {2, "the entry holds more data than its recorded size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(entries[c.entry].name);
        const auto target = dir / ("out-" + std::to_string(c.entry));
        try {
            reader.extract_to_file(entries[c.entry], target.string());
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(std::string(error.what()), c.reason);
        }
        // No target file remains after any of the failures.
        EXPECT_FALSE(fs::exists(target));
    }

    // An entry that cannot be opened leaves an existing file as it was.
    write_file(dir / "keep.bin", "player data");
    // The failure comes before the destination is opened, so its existing content survives.
    EXPECT_THROW(reader.extract_to_file(entries[0], (dir / "keep.bin").string()), ArchiveError);
    EXPECT_EQ(read_file(dir / "keep.bin"), "player data");
}

TEST(ZipReader, AFullDiskFailsTheWriteWithItsReason)
{
    TempDir dir;
    ZipBuilder().file("big.bin", large_text()).write(dir / "big.zip");
    const ZipReader reader((dir / "big.zip").string());
#ifndef __linux__
    // The skip comes after the reader is built, so the archive setup still runs on other systems.
    GTEST_SKIP() << "needs /dev/full, Linux's device that is always full";
#endif
    ASSERT_TRUE(fs::exists("/dev/full"));
    try {
        reader.extract_to_file(reader.entries()[0], "/dev/full");
        ADD_FAILURE() << "written";
    } catch (const EntryWriteError& error) {
        // Writing to /dev/full fails with ENOSPC, which the error's code() carries.
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    EXPECT_TRUE(fs::exists("/dev/full")); // only regular files that were partly written are removed
}

TEST(ZipReader, ReadsDuplicateNamesZip64AndArchivesWithAStubInFront)
{
    TempDir dir;
    ZipBuilder().file("a.txt", "first").file("a.txt", "second").write(dir / "duplicates.zip");
    test::write_zip64(dir / "zip64.zip", {{"dir/one.txt", "one"}, {"two.txt", "second file"}});
    fs::copy_file(dir / "duplicates.zip", dir / "stub.zip");
    // Bytes in front of the archive shift every offset it records, so the reader must still find
    // each entry.
    test::prepend(dir / "stub.zip", std::string(3000, 'M'));
    fs::copy_file(dir / "zip64.zip", dir / "stub64.zip");
    test::prepend(dir / "stub64.zip", "MZ self-extractor stub");

    struct Case
    {
        const char* file;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Case cases[] = {
        {"duplicates.zip", {{"a.txt", "first"}, {"a.txt", "second"}}},
        {"stub.zip", {{"a.txt", "first"}, {"a.txt", "second"}}},
        {"zip64.zip", {{"dir/one.txt", "one"}, {"two.txt", "second file"}}},
        {"stub64.zip", {{"dir/one.txt", "one"}, {"two.txt", "second file"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ZipReader reader((dir / c.file).string());
        ASSERT_EQ(reader.entries().size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(reader.entries()[i].name, c.entries[i].first);
            EXPECT_EQ(reader.entries()[i].size, c.entries[i].second.size());
            // Every entry goes to the same out.txt, so each extraction also has to replace the
            // previous content.
            reader.extract_to_file(reader.entries()[i], (dir / "out.txt").string());
            EXPECT_EQ(read_file(dir / "out.txt"), c.entries[i].second);
        }
    }
}

TEST(SafeDestination, KeepsNamesInsideTheTargetFolder)
{
    const std::string target = "/data/client";
    struct Case
    {
        const char* name;
        std::optional<std::string> destination;
    };
    // Accepted names have "." and empty segments dropped, backslashes read as separators and ".."
    // resolved while staying inside. Rejected are escaping, absolute, UNC and drive-letter names,
    // ".. " and "..." segments, and names that resolve to the target itself.
    const Case cases[] = {
        {"Kelmora.exe", "/data/client/Kelmora.exe"},
        {"conf/options.ini", "/data/client/conf/options.ini"},
        {"conf/", "/data/client/conf"},
        {"./a//b", "/data/client/a/b"},
        {"a/../b.txt", "/data/client/b.txt"},
        {"a\\b.txt", "/data/client/a/b.txt"},
        {"..data", "/data/client/..data"},
        {"v1..2/file", "/data/client/v1..2/file"},
        {"../outside.txt", std::nullopt},
        {"..\\outside.txt", std::nullopt},
        {"a/../../outside.txt", std::nullopt},
        {"a\\..\\..\\outside.txt", std::nullopt},
        {"..", std::nullopt},
        {"/abs/file", std::nullopt},
        {"\\abs\\file", std::nullopt},
        {"\\\\server\\share\\file", std::nullopt},
        {"C:/outside.txt", std::nullopt},
        {"c:outside.txt", std::nullopt},
        {"D:\\outside.txt", std::nullopt},
        {".. /outside.txt", std::nullopt},
        {".../outside.txt", std::nullopt},
        {"", std::nullopt},
        {"./", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written with "/" above; joined to the target with the system's separator.
        std::optional<std::string> expected = c.destination;
        if (expected) {
            // The target prefix stays as written; only the part after it takes the platform
            // separator.
            std::replace(expected->begin() + static_cast<std::ptrdiff_t>(target.size()), expected->end(), '/',
                         platform::path_separator());
        }
        EXPECT_EQ(safe_destination(target, c.name), expected);
    }
}

} // namespace
} // namespace kelmora
