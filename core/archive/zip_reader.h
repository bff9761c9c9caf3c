#pragma once

#include "base/errors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct zip;

namespace kelmora {

// One entry of an archive, as its central directory records it.
struct ZipEntry
{
    std::uint64_t index = 0;
    std::string name;       // UTF-8 (names stored in code page 437 are converted), "/" separators
    bool is_folder = false; // the name ends with "/"
    std::uint64_t size = 0; // uncompressed size
    std::uint32_t crc = 0;  // CRC-32 of the uncompressed bytes, which reading the entry checks
    bool encrypted = false;
    // Stored with Unix permissions that let it run; on POSIX systems the extracted file may run
    // too (Windows needs no such bit).
    bool executable = false;
};

// Writing an extracted entry to its file failed; code() says why (access denied, a full disk).
class EntryWriteError : public FileSystemError
{
public:
    explicit EntryWriteError(std::error_code code) : FileSystemError(code.message()), code_(code) {}
    const std::error_code& code() const { return code_; }

private:
    std::error_code code_;
};

// A ZIP archive read through libzip: its entries in archive order, and one entry at a time
// streamed into a file through a fixed buffer, never held whole. An archive with bytes in front
// of it (a self-extracting stub) is read as if they were not there. A reader serves one thread at
// a time; reopen() gives another thread its own.
class ZipReader
{
public:
    // Throws ArchiveError when the file cannot be read as a ZIP archive (an HTML page, a truncated
    // download, a missing file).
    explicit ZipReader(std::string path);
    ~ZipReader();
    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&& other) noexcept;

    const std::string& path() const { return path_; }
    const std::vector<ZipEntry>& entries() const { return *entries_; }
    // The sum of the recorded uncompressed sizes; extraction never writes more (see extract_to_file).
    std::uint64_t uncompressed_total() const { return uncompressed_total_; }

    // A second reader of the same archive with its own libzip handle, for another thread.
    ZipReader reopen() const;

    // Streams a file entry into `destination`, which is created or truncated, and returns the
    // number of bytes written. The entry is opened before the file, so an entry that cannot be
    // read at all (encrypted, an unsupported method) leaves the destination untouched. Throws
    // ArchiveError when the entry cannot be read or is damaged (CRC error, more data than its
    // recorded size), EntryWriteError when the file cannot be opened or written; what() is the
    // reason alone, callers name the entry. A regular file left partly written by a failure is
    // removed.
    std::uint64_t extract_to_file(const ZipEntry& entry, const std::string& destination) const;

private:
    ZipReader(std::string path,
              std::uint64_t start,
              std::shared_ptr<const std::vector<ZipEntry>> entries,
              std::uint64_t total);

    struct Closer
    {
        void operator()(zip* archive) const;
    };

    std::string path_;
    std::uint64_t start_ = 0; // where the archive begins in the file
    std::unique_ptr<zip, Closer> archive_;
    std::shared_ptr<const std::vector<ZipEntry>> entries_;
    std::uint64_t uncompressed_total_ = 0;
    std::unique_ptr<char[]> buffer_;
};

// The components of an entry's name once "." and empty ones are dropped and ".." is applied, or
// no value when the name would leave the folder it is extracted into: an absolute name, a drive
// letter (C:), or ".." components that climb above it. "\" counts as a separator as well as "/",
// as it would for a Windows client. A name with nothing left gives no value too.
std::optional<std::vector<std::string>> entry_components(std::string_view entry_name);

// Where an entry is written: `target_folder` joined with the name's components, or no value when
// entry_components() gives none.
std::optional<std::string> safe_destination(std::string_view target_folder, std::string_view entry_name);

} // namespace kelmora
