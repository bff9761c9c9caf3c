#pragma once

// The installation record: what the last whole installation of the client put into the client
// folder, and from which archive. It lives beside the journal in the installation directory as
// "install_record.json" and always describes the committed client: an installation writes its
// record as "install_record.pending.json" before its journal says it is committed, and the pending
// record replaces the old one only once it is (a run undone discards it). Whatever makes the client
// not installed removes both. The player's protected entries are never in it: they are the
// player's, and no update replaces them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// One file the installation put into the client folder.
struct RecordedFile
{
    // Relative to the client folder, components joined with "/" ("bin/client.dll").
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

// The archive an installation came from, as the server described it.
struct RecordedArchive
{
    std::string url;
    // Bytes of the downloaded archive.
    std::uint64_t size = 0;
    // The ETag and Last-Modified headers as the server sent them; empty when it sent none.
    std::string etag;
    std::string last_modified;
};

struct InstallRecord
{
    std::string version;
    RecordedArchive archive;
    // In archive order; each name once.
    std::vector<RecordedFile> files;
};

// The record, or why there is none.
struct RecordReading
{
    std::optional<InstallRecord> record;
    // Why there is no record, for a person to read; empty when there is one.
    std::string reason;
};

std::string install_record_path(const std::string& kelmora_dir);
std::string pending_install_record_path(const std::string& kelmora_dir);

// The record's JSON text, and the record a text holds. A text that is not JSON (cut short), is
// not the shape this program writes, or names a file outside the client folder or twice, gives no
// record and says why; nothing throws.
std::string install_record_text(const InstallRecord& record);
RecordReading parse_install_record(const std::string& text);

// Reads the installation directory's record. A missing, unreadable, truncated or garbled file gives
// no record and the reason, naming the file.
RecordReading read_install_record(const std::string& kelmora_dir);

// Writes an installation's record as the pending one, atomically. Throws FileSystemError.
void write_pending_install_record(const std::string& kelmora_dir, const InstallRecord& record);

// Makes the pending record the record (a rename over it); no pending record is fine. Throws
// FileSystemError when the pending record stays.
void adopt_pending_install_record(const std::string& kelmora_dir);

// Removes the pending record (an installation undone); a missing one is fine. Throws
// FileSystemError when it stays.
void discard_pending_install_record(const std::string& kelmora_dir);

// Removes the record and the pending record: the client they describe is not whole. Throws
// FileSystemError when one stays.
void remove_install_records(const std::string& kelmora_dir);

// The CRC-32 of a regular file's bytes, read in pieces so memory does not grow with the file.
// Throws FileSystemError when it cannot be read (a folder, a FIFO and a device are refused without
// waiting on them).
std::uint32_t file_crc32(const std::string& path);

// The CRC-32 of bytes in memory.
std::uint32_t bytes_crc32(std::string_view bytes);

// How the installed client compares with its record.
struct ClientCheck
{
    struct Changed
    {
        std::string name;
        std::uint64_t recorded_size = 0;
        std::uint64_t size = 0;
        std::uint32_t recorded_crc32 = 0;
        // No value when the sizes differ already (the file is not read then).
        std::optional<std::uint32_t> crc32;
    };
    struct Unreadable
    {
        std::string name;
        std::string error;
    };

    // Why nothing could be compared: no usable record, or an installation that is unfinished.
    std::optional<std::string> no_record;
    std::string version;
    std::uint64_t files_checked = 0;
    // Recorded files that are not in the client folder as files (removed, or something else stands
    // under the name).
    std::vector<std::string> missing;
    // Recorded files whose size or CRC-32 differs: changed by the player, or damaged.
    std::vector<Changed> changed;
    std::vector<Unreadable> unreadable;

    bool matches() const { return !no_record && missing.empty() && changed.empty() && unreadable.empty(); }
    // {"record": false, "reason": ...} without a record; otherwise "record", "version",
    // "files_checked", "matches", "missing_files", "changed_files" (CRC-32 values as 8 hex digits)
    // and "unreadable_files".
    nlohmann::ordered_json to_json() const;
};

// Compares the client folder with the installation directory's record: the size of every recorded
// file, and its CRC-32 when the size is the same. Files the record does not name are not looked at.
// While an installation's journal is in the directory the client folder is between two clients,
// and nothing is compared.
ClientCheck check_client_against_record(const std::string& kelmora_dir, const std::string& client_dir);

} // namespace kelmora
