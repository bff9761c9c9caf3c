/*
 * Reads ZIP archives through libzip and extracts their entries into files. The public constructor
 * opens the file, retrying past a prepended prefix when a plain open fails, and reads the central
 * directory once into an entry list. reopen() shares that list, the start offset and the total
 * with a new reader that has its own libzip handle and buffer. extract_to_file streams one entry
 * through the reader's buffer, bounded by the recorded size. entry_components and safe_destination
 * turn entry names into paths that stay inside the target folder.
 */
#include "archive/zip_reader.h"

#include "fs/files.h"
#include "platform/platform.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// 256 KiB, allocated once per reader and reused by every extract_to_file call; the const method
// writes into it, which is why one reader serves one thread at a time.
constexpr std::size_t buffer_size = std::size_t{256} * 1024;

// Opens the archive that begins `start` bytes into the file. No value, with the libzip error
// text in `message`, when libzip cannot read it.
zip_t* open_at(const std::string& path, std::uint64_t start, std::string& message)
{
    zip_error_t error;
    zip_error_init(&error);
    // A length of -1 reads from `start` to the end of the file. When zip_open_from_source fails,
    // the source is still the caller's to free, hence the free below; on success the archive owns
    // it.
    zip_source_t* source = zip_source_file_create(path.c_str(), start, -1, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        if (source != nullptr) {
            zip_source_free(source);
        }
        message = zip_error_strerror(&error);
    }
    zip_error_fini(&error);
    return archive;
}

// Assembles `count` bytes as little-endian by walking from the last byte down; for example, bytes
// 50 4B 05 06 with count 4 give 0x06054b50.
std::uint64_t read_le(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The length of whatever stands in front of an archive whose recorded offsets count from its own
// start (a stub prepended without adjusting them): the distance between where the central
// directory ends and where the records say it does. Zero when there is none or it cannot be told.
std::uint64_t prefix_length(const std::string& path)
{
    std::ifstream in(platform::to_path(path), std::ios::binary | std::ios::ate);
    if (!in) {
        return 0;
    }
    const std::uint64_t file_size = static_cast<std::uint64_t>(in.tellg());
    // The end record is 22 bytes plus a comment of at most 65535; a ZIP64 archive puts a 20-byte
    // locator and a 56-byte record before it.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535 + 20 + 56);
    std::vector<unsigned char> tail(tail_size);
    in.seekg(static_cast<std::streamoff>(file_size - tail_size));
    if (!in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail_size))) {
        return 0;
    }
    const auto at = [&](std::uint64_t pos, std::uint32_t signature) {
        return pos + 4 <= tail_size && read_le(&tail[pos], 4) == signature;
    };
    // Scans backward from the last offset where a 22-byte end record fits (tail_size 100 starts at
    // 78), so the match nearest the file's end wins; a tail shorter than 22 bytes leaves pos at 0
    // and the loop never runs.
    for (std::uint64_t pos = tail_size < 22 ? 0 : tail_size - 22 + 1; pos-- > 0;) {
        // A signature whose comment length would run past the end of the file, such as one inside
        // another record's comment, is skipped.
        if (!at(pos, 0x06054b50) || pos + 22 + read_le(&tail[pos + 20], 2) > tail_size) {
            continue;
        }
        // The absolute offset of the end record in the file, where the central directory should
        // end.
        const std::uint64_t end_pos = file_size - tail_size + pos;
        std::uint64_t directory_size = read_le(&tail[pos + 12], 4);
        std::uint64_t directory_offset = read_le(&tail[pos + 16], 4);
        std::uint64_t directory_end = end_pos;
        if (directory_offset == 0xFFFFFFFF || directory_size == 0xFFFFFFFF) {
            // ZIP64: the locator stands just before the end record and the ZIP64 end record,
            // when it has no extensible data, 56 bytes before the locator.
            if (pos < 20 + 56 || !at(pos - 20, 0x07064b50) || !at(pos - 20 - 56, 0x06064b50)) {
                return 0;
            }
            const unsigned char* record = &tail[pos - 20 - 56];
            directory_size = read_le(record + 40, 8);
            directory_offset = read_le(record + 48, 8);
            directory_end = end_pos - 20 - 56;
        }
        // Rejects sizes and offsets that would make the subtraction below wrap around.
        if (directory_size > directory_end || directory_offset > directory_end - directory_size) {
            return 0;
        }
        // Example: the directory really ends at 1000, is 200 bytes long and is recorded at offset
        // 300, so 1000 - 200 - 300 gives a 500-byte prefix.
        return directory_end - directory_size - directory_offset;
    }
    return 0;
}

} // namespace

void ZipReader::Closer::operator()(zip* archive) const
{
    zip_discard(archive);
}

ZipReader::ZipReader(std::string path) : path_(std::move(path)), buffer_(new char[buffer_size])
{
    // Opening a FIFO waits for a writer, and a device may never end: only a plain file is read.
    std::error_code status_error;
    // A status error is ignored here; libzip then reports a missing or unreadable file with its
    // own message.
    const std::filesystem::file_status status = std::filesystem::status(platform::to_path(path_), status_error);
    if (!status_error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw ArchiveError("Could not open archive " + path_ + ": it is not a regular file");
    }
    std::string message;
    // The offset-0 attempt's message is kept and the prefix attempt's is dropped, so a file that
    // is not an archive at all reports libzip's first error.
    archive_.reset(open_at(path_, 0, message));
    if (!archive_) {
        const std::uint64_t prefix = prefix_length(path_);
        std::string ignored;
        archive_.reset(prefix > 0 ? open_at(path_, prefix, ignored) : nullptr);
        if (!archive_) {
            throw ArchiveError("Could not open archive " + path_ + ": " + message);
        }
        // start_ is stored so that reopen() opens at the same offset without scanning for the
        // prefix again.
        start_ = prefix;
    }

    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    auto entries = std::make_shared<std::vector<ZipEntry>>();
    // A negative count reserves nothing, and the loop below then does not run.
    entries->reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry without a name or size cannot be placed or bounded, so the whole archive is
        // rejected.
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
            throw ArchiveError("Could not read the directory of archive " + path_ + ": " +
                               zip_strerror(archive_.get()));
        }
        ZipEntry entry;
        entry.index = static_cast<std::uint64_t>(index);
        entry.name = stat.name;
        entry.is_folder = !entry.name.empty() && entry.name.back() == '/';
        entry.size = stat.size;
        entry.crc = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
        entry.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive_.get(), static_cast<zip_uint64_t>(index), 0, &opsys,
                                             &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // Unix mode bits sit in the upper 16 bits. A regular-file type, or no type at all,
            // with any execute bit set marks the entry executable.
            const zip_uint32_t mode = attributes >> 16;
            const zip_uint32_t type = mode & 0170000;
            entry.executable = (type == 0100000 || type == 0) && (mode & 0111) != 0;
        }
        // Folder entries add their recorded sizes too.
        uncompressed_total_ += entry.size;
        entries->push_back(std::move(entry));
    }
    // Shared so that reopen() copies a pointer rather than the list.
    entries_ = std::move(entries);
}

ZipReader::ZipReader(std::string path,
                     std::uint64_t start,
                     std::shared_ptr<const std::vector<ZipEntry>> entries,
                     std::uint64_t total)
    : path_(std::move(path)), start_(start), entries_(std::move(entries)), uncompressed_total_(total),
      buffer_(new char[buffer_size])
{
    std::string message;
    // No prefix fallback here: start_ is already the offset where the original reader opened the
    // archive.
    archive_.reset(open_at(path_, start_, message));
    if (!archive_) {
        throw ArchiveError("Could not open archive " + path_ + ": " + message);
    }
}

ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&& other) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&& other) noexcept = default;

ZipReader ZipReader::reopen() const
{
    return ZipReader(path_, start_, entries_, uncompressed_total_);
}

std::uint64_t ZipReader::extract_to_file(const ZipEntry& entry, const std::string& destination) const
{
    // Checked before anything is opened, so an encrypted entry leaves the destination untouched.
    if (entry.encrypted) {
        throw ArchiveError("the entry is encrypted");
    }
    zip_file_t* input = zip_fopen_index(archive_.get(), entry.index, 0);
    if (input == nullptr) {
        throw ArchiveError(zip_strerror(archive_.get()));
    }
    // Closes the libzip file on every exit from this method, including the throws below.
    struct InputCloser
    {
        zip_file_t* file;
        ~InputCloser() { zip_fclose(file); }
    } input_closer{input};

    const fs::path target = platform::to_path(destination);
    std::error_code open_error;
    std::FILE* output = files::open_for_writing(target, open_error);
    if (output == nullptr) {
        throw EntryWriteError(open_error);
    }

    std::uint64_t written = 0;
    try {
        for (;;) {
            const zip_int64_t got = zip_fread(input, buffer_.get(), buffer_size);
            if (got < 0) {
                throw ArchiveError(zip_file_strerror(input));
            }
            if (got == 0) {
                break;
            }
            // The recorded size bounds what is written, so a bomb cannot grow past what the
            // space check before extraction counted on.
            if (written + static_cast<std::uint64_t>(got) > entry.size) {
                throw ArchiveError("the entry holds more data than its recorded size");
            }
            if (std::fwrite(buffer_.get(), 1, static_cast<std::size_t>(got), output) != static_cast<std::size_t>(got)) {
                throw EntryWriteError(std::error_code(errno, std::generic_category()));
            }
            written += static_cast<std::uint64_t>(got);
        }
        // exchange clears output before fclose runs, so the catch block never closes the same FILE
        // twice.
        if (std::fclose(std::exchange(output, nullptr)) != 0) {
            throw EntryWriteError(std::error_code(errno, std::generic_category()));
        }
        if (entry.executable) {
            platform::mark_executable(destination);
        }
    } catch (...) {
        if (output != nullptr) {
            std::fclose(output);
        }
        std::error_code ignored;
        // Only a regular file is removed; symlink_status does not follow a link, so a link at the
        // target, or what it points to, is left alone.
        if (fs::symlink_status(target, ignored).type() == fs::file_type::regular) {
            files::remove(target);
        }
        // Rethrows the original error once the cleanup is done.
        throw;
    }
    return written;
}

std::optional<std::vector<std::string>> entry_components(std::string_view entry_name)
{
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    // A leading separator means an absolute path, as a drive letter does below.
    if (entry_name.empty() || is_separator(entry_name.front())) {
        return std::nullopt;
    }
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (entry_name.size() >= 2 && is_letter(entry_name[0]) && entry_name[1] == ':') {
        return std::nullopt;
    }
    std::vector<std::string> components;
    std::size_t pos = 0;
    // The bound is `<=` so the component after the last separator is read; `pos = end + 1` then
    // passes the size and ends the loop.
    while (pos <= entry_name.size()) {
        std::size_t end = pos;
        while (end < entry_name.size() && !is_separator(entry_name[end])) {
            ++end;
        }
        const std::string_view component = entry_name.substr(pos, end - pos);
        pos = end + 1;
        // Example: "a//./b/../c" drops the empty and "." components, lets ".." pop "b", and yields
        // ["a", "c"].
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            // A ".." with nothing left to pop would climb above the target folder.
            if (components.empty()) {
                return std::nullopt;
            }
            components.pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces from a component, so ".. " or "..." would climb
        // there too.
        if (component.find_first_not_of(". ") == std::string_view::npos) {
            return std::nullopt;
        }
        components.emplace_back(component);
    }
    // A name such as "a/.." or "./" leaves nothing to write.
    if (components.empty()) {
        return std::nullopt;
    }
    return components;
}

std::optional<std::string> safe_destination(std::string_view target_folder, std::string_view entry_name)
{
    const auto components = entry_components(entry_name);
    if (!components) {
        return std::nullopt;
    }
    std::string destination(target_folder);
    for (const auto& component : *components) {
        // Joined one component at a time, so "\" separators in the name never reach the resulting
        // path.
        destination = platform::join_path(destination, component);
    }
    return destination;
}

} // namespace kelmora
