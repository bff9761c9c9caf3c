/*
 * Checks that an install record survives being written and read back, and that every damaged or
 * unsafe record text reads as no record with a reason. The first test builds an InstallRecord,
 * turns it into text with install_record_text, parses that with parse_install_record and compares
 * each field. The second feeds a table of broken texts to the parser and compares only the start
 * of each reason.
 */
#include "install/install_record.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmora {
namespace {

using nlohmann::ordered_json;

// A record as the launcher writes it, with one file whose members a case replaces.
ordered_json record_with_file(const ordered_json& file)
{
    // The first file, bin/a.dll, is the same in every case, so a case that passes that name again
    // produces a duplicate entry; the null etag and empty last_modified are part of every case's
    // base record.
    return {{"format", 1},
            {"version", "13.40"},
            {"archive", {{"url", "https://example.com/c.zip"}, {"size", 10}, {"etag", nullptr}, {"last_modified", ""}}},
            {"files", {{{"name", "bin/a.dll"}, {"size", 3}, {"crc32", "0000abcd"}}, file}}};
}

TEST(InstallRecordText, ReadsBackWhatItWrites)
{
    InstallRecord record;
    record.version = "13.40";
    // The etag keeps its surrounding quotes, which the text has to escape on writing and restore
    // on reading.
    record.archive = {"https://example.com/c.zip", 1234, "\"v1\"", ""};
    // The files cover a zero size with a zero CRC, a name with a non-ASCII letter, a size beyond
    // the signed 32-bit range and the largest CRC-32, so the text must carry full unsigned values
    // and UTF-8 names.
    record.files = {{"Kelmora.exe", 7, 0x613e8a2c}, {"bin/new.dll", 0, 0}, {"data/ß.dat", 4000000000u, 0xffffffff}};
    const RecordReading reading = parse_install_record(install_record_text(record));
    // ASSERT rather than EXPECT, because every later check dereferences the record.
    ASSERT_TRUE(reading.record) << reading.reason;
    EXPECT_EQ(reading.reason, "");
    EXPECT_EQ(reading.record->version, "13.40");
    EXPECT_EQ(reading.record->archive.url, record.archive.url);
    EXPECT_EQ(reading.record->archive.size, 1234u);
    EXPECT_EQ(reading.record->archive.etag, "\"v1\"");
    EXPECT_EQ(reading.record->archive.last_modified, "");
    ASSERT_EQ(reading.record->files.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reading.record->files[i].name, record.files[i].name);
        EXPECT_EQ(reading.record->files[i].size, record.files[i].size);
        EXPECT_EQ(reading.record->files[i].crc32, record.files[i].crc32);
    }
}

// Whatever a damaged file holds, it reads as no record, with the reason; never as a record that
// could send the check outside the client folder.
TEST(InstallRecordText, AGarbledRecordIsNoRecordAndSaysWhy)
{
    // A valid record whose second file is b.dat; cutting its dumped text in half gives the
    // truncated-JSON case.
    const std::string whole = record_with_file({{"name", "b.dat"}, {"size", 1}, {"crc32", "00000001"}}).dump();
    struct Case
    {
        std::string text;
        std::string reason;
    };
    // The JSON cases' reasons go on after the colon with the parser's own message, so each
    // expected reason is only a prefix; the archive case is a record that stops before any files.
    const std::vector<Case> cases = {
        {whole.substr(0, whole.size() / 2), "it is not valid JSON (cut short?): "},
        {"", "it is not valid JSON (cut short?): "},
        {"[]", "it is not a JSON object"},
        {R"({"format": 2})", "its format 2 is not one this launcher writes"},
        {R"({"format": 1, "version": "1", "archive": []})", "its \"archive\" is not an object"},
        {record_with_file({{"name", "../outside"}, {"size", 1}, {"crc32", "00000001"}}).dump(),
         "it names \"../outside\", which is not a file inside the client folder"},
        {record_with_file({{"name", "/etc/passwd"}, {"size", 1}, {"crc32", "00000001"}}).dump(),
         "it names \"/etc/passwd\", which is not a file inside the client folder"},
        {record_with_file({{"name", "bin\\b.dll"}, {"size", 1}, {"crc32", "00000001"}}).dump(),
         "it names \"bin\\b.dll\", which is not a file inside the client folder"},
        {record_with_file({{"name", "bin/a.dll"}, {"size", 1}, {"crc32", "00000001"}}).dump(),
         "it names \"bin/a.dll\" twice"},
        {record_with_file({{"name", "b.dat"}, {"size", -1}, {"crc32", "00000001"}}).dump(),
         "its \"size\" is not a size in bytes"},
        {record_with_file({{"name", "b.dat"}, {"size", 1}, {"crc32", "1"}}).dump(),
         "the CRC-32 of \"b.dat\" is not 8 hexadecimal digits"},
        {record_with_file({{"name", "b.dat"}, {"size", 1}}).dump(), "it has no \"crc32\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const RecordReading reading = parse_install_record(c.text);
        // No case may yield a record, whatever its reason says.
        EXPECT_FALSE(reading.record);
        // substr starting at 0 never throws, so a reason shorter than the expected prefix simply
        // fails the comparison.
        EXPECT_EQ(reading.reason.substr(0, c.reason.size()), c.reason);
    }
}

} // namespace
} // namespace kelmora
