/*
 * Turns an InstallRecord into JSON text and back, keeps it in the installation directory as a
 * record plus a pending record that a rename promotes, and checks a client folder against it.
 * Parsing goes through record_from, whose helpers throw Garbled at the first member of the wrong
 * shape; parse_install_record catches it and returns the reason instead. CRC-32 values come from
 * zlib and are written as eight lowercase hex digits, the only form the reader accepts.
 * check_client_against_record refuses to compare while a journal exists, then reads the record and
 * tests each recorded file's kind, size and, only when the size matches, its CRC-32.
 */
#include "install/install_record.h"

#include "archive/zip_reader.h"
#include "base/ascii.h"
#include "base/errors.h"
#include "fs/file_io.h"
#include "fs/files.h"
#include "install/install_journal.h"
#include "platform/platform.h"
#include "json/bounded_parse.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

using nlohmann::ordered_json;

constexpr const char* record_name = "install_record.json";
constexpr const char* pending_record_name = "install_record.pending.json";
// Written into every record and required to match exactly when reading; any other format makes the
// record garbled.
constexpr int record_format = 1;
// A client of a hundred thousand files makes a record of about 10 MB.
constexpr std::size_t largest_record = std::size_t{64} << 20;

// Zero-padded to eight lowercase digits, so 0x1a2b becomes "00001a2b"; nine bytes leave room for
// the terminating NUL.
std::string crc_text(std::uint32_t crc)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

std::optional<std::uint32_t> crc_value(const ordered_json& value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& text = value.get_ref<const std::string&>();
    // Exactly eight lowercase hex digits: "1A2B3C4D" and "1a2b" are refused, and eight digits
    // never exceed 0xffffffff, so the conversion fits the 32-bit result.
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

// The text a header was sent with, or null when it was not sent.
ordered_json header_value(const std::string& value)
{
    // Empty text becomes null, which header_member reads back as empty, so an unsent ETag
    // round-trips.
    return value.empty() ? ordered_json(nullptr) : ordered_json(value);
}

// A garbled record: why, for the reason the reader gives.
struct Garbled
{
    // Worded to follow "is damaged: " in read_install_record's message, e.g. "it has no
    // \"version\"".
    std::string why;
};

// Throws rather than returning a null, so each caller either gets the member or abandons the whole
// record.
const ordered_json& member(const ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end()) {
        throw Garbled{std::string("it has no \"") + name + "\""};
    }
    return *it;
}

std::string text_member(const ordered_json& object, const char* name)
{
    const ordered_json& value = member(object, name);
    if (!value.is_string()) {
        throw Garbled{std::string("its \"") + name + "\" is not a text"};
    }
    return value.get<std::string>();
}

std::string header_member(const ordered_json& object, const char* name)
{
    const ordered_json& value = member(object, name);
    // null stands for a header the server did not send; anything else must be text.
    return value.is_null() ? std::string() : text_member(object, name);
}

std::uint64_t size_member(const ordered_json& object, const char* name)
{
    const ordered_json& value = member(object, name);
    // nlohmann parses non-negative integers as unsigned, so -1, 1.5 and "12" are all refused.
    if (!value.is_number_unsigned()) {
        throw Garbled{std::string("its \"") + name + "\" is not a size in bytes"};
    }
    return value.get<std::uint64_t>();
}

// A name the installation writes: relative, inside the client folder, in its plain form.
bool is_plain_relative_name(const std::string& name)
{
    // Rejects a name entry_components cannot split, then requires that rejoining its components
    // with "/" gives the same text, so any spelling the split would change is refused.
    const auto components = entry_components(name);
    if (!components) {
        return false;
    }
    std::string joined;
    for (const auto& component : *components) {
        joined += (joined.empty() ? "" : "/") + component;
    }
    return joined == name;
}

InstallRecord record_from(const ordered_json& value)
{
    if (!value.is_object()) {
        throw Garbled{"it is not a JSON object"};
    }
    const ordered_json& format = member(value, "format");
    // The kind is checked first because get<std::int64_t> on a non-number would throw the
    // library's own exception instead of Garbled.
    if (!format.is_number_integer() || format.get<std::int64_t>() != record_format) {
        throw Garbled{"its format " + format.dump() + " is not one this launcher writes"};
    }
    InstallRecord record;
    record.version = text_member(value, "version");
    const ordered_json& archive = member(value, "archive");
    if (!archive.is_object()) {
        throw Garbled{"its \"archive\" is not an object"};
    }
    record.archive.url = text_member(archive, "url");
    record.archive.size = size_member(archive, "size");
    record.archive.etag = header_member(archive, "etag");
    record.archive.last_modified = header_member(archive, "last_modified");
    const ordered_json& files = member(value, "files");
    if (!files.is_array()) {
        throw Garbled{"its \"files\" is not a list"};
    }
    // Holds names as this platform compares them, to catch a file listed twice.
    std::unordered_set<std::string> names;
    for (const auto& file : files) {
        if (!file.is_object()) {
            throw Garbled{"its list \"files\" holds something other than files"};
        }
        RecordedFile recorded;
        recorded.name = text_member(file, "name");
        if (!is_plain_relative_name(recorded.name)) {
            throw Garbled{"it names \"" + recorded.name + "\", which is not a file inside the client folder"};
        }
        // Where names ignore case, "Bin/A.dll" after "bin/a.dll" is the same file and makes the
        // record garbled.
        if (!names.insert(platform::names_ignore_case() ? ascii_lower(recorded.name) : recorded.name).second) {
            throw Garbled{"it names \"" + recorded.name + "\" twice"};
        }
        recorded.size = size_member(file, "size");
        const std::optional<std::uint32_t> crc = crc_value(member(file, "crc32"));
        if (!crc) {
            throw Garbled{"the CRC-32 of \"" + recorded.name + "\" is not 8 hexadecimal digits"};
        }
        recorded.crc32 = *crc;
        record.files.push_back(std::move(recorded));
    }
    return record;
}

void remove_file(const std::string& path)
{
    if (const std::error_code error = files::remove(platform::to_path(path));
        error && error != std::errc::no_such_file_or_directory) {
        throw FileSystemError("Could not remove " + path + ": " + error.message());
    }
}

} // namespace

std::string install_record_path(const std::string& kelmora_dir)
{
    return platform::join_path(kelmora_dir, record_name);
}

std::string pending_install_record_path(const std::string& kelmora_dir)
{
    return platform::join_path(kelmora_dir, pending_record_name);
}

std::string install_record_text(const InstallRecord& record)
{
    ordered_json files = ordered_json::array();
    for (const auto& file : record.files) {
        files.push_back({{"name", file.name}, {"size", file.size}, {"crc32", crc_text(file.crc32)}});
    }
    const ordered_json value = {
        {"format", record_format},
        {"version", record.version},
        {"archive",
         {{"url", record.archive.url},
          {"size", record.archive.size},
          {"etag", header_value(record.archive.etag)},
          {"last_modified", header_value(record.archive.last_modified)}}},
        {"files", std::move(files)},
    };
    // One tab per level, non-ASCII kept as UTF-8; replace puts U+FFFD for invalid UTF-8 in a name
    // instead of throwing, so dumping cannot fail on an odd file name.
    return value.dump(1, '\t', false, ordered_json::error_handler_t::replace) + "\n";
}

RecordReading parse_install_record(const std::string& text)
{
    const json::ParsedJson parsed = json::parse_bounded(text);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        // Text cut short, e.g. by a full disk, is reported with the parser's own error.
        return {std::nullopt, "it is not valid JSON (cut short?): " + parsed.error};
    }
    try {
        return {record_from(parsed.value), {}};
    } catch (const Garbled& garbled) {
        return {std::nullopt, garbled.why};
    }
}

RecordReading read_install_record(const std::string& kelmora_dir)
{
    const std::string path = install_record_path(kelmora_dir);
    // Checked first so a missing record gets its own reason rather than a read error.
    if (!files::entry_exists(platform::to_path(path))) {
        return {std::nullopt, "there is no installation record (" + path + ")"};
    }
    std::string text;
    try {
        // read_regular_file enforces the size cap; its FileSystemError becomes the reason instead
        // of escaping.
        text = files::read_regular_file(path, largest_record);
    } catch (const FileSystemError& error) {
        return {std::nullopt, std::string("the installation record cannot be read: ") + error.what()};
    }
    RecordReading reading = parse_install_record(text);
    if (!reading.record) {
        // Parsing's reason is prefixed with the path: "the installation record <path> is damaged:
        // it names \"a\" twice".
        reading.reason = "the installation record " + path + " is damaged: " + reading.reason;
    }
    return reading;
}

void write_pending_install_record(const std::string& kelmora_dir, const InstallRecord& record)
{
    // Only the pending name is written; the record itself changes only through
    // adopt_pending_install_record.
    files::write_file_atomically(pending_install_record_path(kelmora_dir), install_record_text(record));
}

void adopt_pending_install_record(const std::string& kelmora_dir)
{
    const std::string pending = pending_install_record_path(kelmora_dir);
    // Nothing pending means nothing to adopt, so a second call after a successful one just
    // returns.
    if (!files::entry_exists(platform::to_path(pending))) {
        return;
    }
    // Moves the pending record onto the record's name; on failure it throws and the pending record
    // is left in place.
    if (const std::error_code error =
            files::rename(platform::to_path(pending), platform::to_path(install_record_path(kelmora_dir)))) {
        throw FileSystemError("Could not replace " + install_record_path(kelmora_dir) + " with " + pending + ": " +
                              error.message());
    }
}

void discard_pending_install_record(const std::string& kelmora_dir)
{
    remove_file(pending_install_record_path(kelmora_dir));
}

void remove_install_records(const std::string& kelmora_dir)
{
    // The pending record goes first; if removing it throws, the record is not touched.
    remove_file(pending_install_record_path(kelmora_dir));
    remove_file(install_record_path(kelmora_dir));
}

std::uint32_t file_crc32(const std::string& path)
{
    std::error_code error;
    // An invalid_argument error is reported as the path not being a regular file, any other as a
    // read failure.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        platform::open_regular_file(platform::to_path(path), error), &std::fclose);
    if (!file) {
        throw FileSystemError(error == std::errc::invalid_argument ? path + " is not a regular file"
                                                                   : "Could not read " + path + ": " + error.message());
    }
    // A null buffer makes zlib return its starting value.
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 16]);
    for (;;) {
        // A read shorter than the 64 KiB buffer means end of file or an error, and ferror tells
        // which; a file of exactly 128 KiB takes three reads, the last returning 0, which leaves
        // the CRC unchanged.
        const std::size_t got = std::fread(buffer.get(), 1, std::size_t{1} << 16, file.get());
        crc = crc32(crc, buffer.get(), static_cast<uInt>(got));
        if (got < (std::size_t{1} << 16)) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        throw FileSystemError("Could not read " + path + ": " + std::strerror(errno));
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t bytes_crc32(std::string_view bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths of at most 4 GiB at a time.
    for (std::size_t done = 0; done < bytes.size();) {
        // Pieces of at most 1 GiB always fit uInt: 3 GiB of bytes takes three calls, and empty
        // input none, returning the starting value.
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

nlohmann::ordered_json ClientCheck::to_json() const
{
    // Without a record only the reason is reported, since version and the lists would be empty.
    if (no_record) {
        return {{"record", false}, {"reason", *no_record}};
    }
    ordered_json changed_files = ordered_json::array();
    for (const auto& file : changed) {
        ordered_json entry = {{"name", file.name}, {"recorded_size", file.recorded_size}, {"size", file.size}};
        // CRC values appear only when the sizes matched and the file was read.
        if (file.crc32) {
            entry["recorded_crc32"] = crc_text(file.recorded_crc32);
            entry["crc32"] = crc_text(*file.crc32);
        }
        changed_files.push_back(std::move(entry));
    }
    ordered_json unreadable_files = ordered_json::array();
    for (const auto& file : unreadable) {
        unreadable_files.push_back({{"name", file.name}, {"error", file.error}});
    }
    return {
        {"record", true},
        {"version", version},
        {"files_checked", files_checked},
        {"matches", matches()},
        {"missing_files", missing},
        {"changed_files", std::move(changed_files)},
        {"unreadable_files", std::move(unreadable_files)},
    };
}

ClientCheck check_client_against_record(const std::string& kelmora_dir, const std::string& client_dir)
{
    ClientCheck check;
    // While a journal exists the client folder is between two clients, so comparing stops before
    // the record is even read.
    if (files::entry_exists(platform::to_path(journal_path(kelmora_dir)))) {
        check.no_record = "an installation in " + kelmora_dir +
                          " is unfinished: the client folder is between two clients until the launcher's "
                          "next start finishes or undoes it";
        return check;
    }
    RecordReading reading = read_install_record(kelmora_dir);
    if (!reading.record) {
        check.no_record = std::move(reading.reason);
        return check;
    }
    check.version = reading.record->version;
    for (const auto& file : reading.record->files) {
        // Every recorded file counts, including those found missing or unreadable.
        ++check.files_checked;
        const fs::path path = platform::to_path(client_dir) / platform::to_path(file.name);
        std::error_code error;
        // status follows symlinks, so a link to a regular file with the recorded size and bytes
        // counts as matching.
        const fs::file_status status = fs::status(path, error);
        // A file where the record has a folder on the way counts as the file missing.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
            check.unreadable.push_back({file.name, error.message()});
            continue;
        }
        // Errors left here are no-such-file or not-a-directory; with a folder or other non-file
        // under the name, they count as missing.
        if (error || !fs::is_regular_file(status)) {
            check.missing.push_back(file.name);
            continue;
        }
        const std::uintmax_t size = fs::file_size(path, error);
        if (error) {
            check.unreadable.push_back({file.name, error.message()});
            continue;
        }
        // Sizes differ: the file is not read, so its crc32 stays without a value.
        if (size != file.size) {
            check.changed.push_back({file.name, file.size, size, file.crc32, std::nullopt});
            continue;
        }
        try {
            const std::uint32_t crc = file_crc32(platform::from_path(path));
            // Same size but different bytes: both CRCs are kept for the report.
            if (crc != file.crc32) {
                check.changed.push_back({file.name, file.size, size, file.crc32, crc});
            }
        } catch (const FileSystemError& failure) {
            check.unreadable.push_back({file.name, failure.what()});
        }
    }
    return check;
}

} // namespace kelmora
