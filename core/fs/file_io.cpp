/*
 * Reads and writes whole files through the platform layer and the file-system fault seam.
 * read_file_bytes returns nothing on any failure. read_regular_file throws, and it bounds the read
 * both by the measured size and by the bytes actually read. write_file_atomically writes a
 * uniquely named temporary file beside the target, flushes it and renames it over the target,
 * removing the temporary on any failure.
 */
#include "fs/file_io.h"

#include "base/errors.h"
#include "fs/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace kelmora::files {

namespace {

std::string unique_sibling(const std::string& path)
{
    std::random_device device;
    char suffix[32];
    // Eight hex digits from random_device, so two writers of the same target rarely pick the same
    // temporary name; create_new below makes a clash fail instead of sharing a file.
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(device()));
    return path + suffix;
}

} // namespace

std::optional<std::string> read_file_bytes(const std::string& path)
{
    try {
        std::ifstream in(platform::to_path(path), std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        // Only badbit throws, so a read error while filling the string lands in the catch and
        // gives no value.
        in.exceptions(std::ios::badbit);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string read_regular_file(const std::string& path, std::size_t max_size)
{
    std::error_code error;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_regular_file(platform::to_path(path), error),
                                                         &std::fclose);
    if (!file) {
        if (error == std::errc::invalid_argument) {
            throw FileSystemError(path + " is not a regular file");
        }
        throw FileSystemError("Could not read " + path + ": " + error.message());
    }
    const auto too_large = [&] {
        return FileSystemError(path + " is larger than " + std::to_string(max_size) + " bytes");
    };
    std::error_code size_error;
    // A size that cannot be measured is not an error here; the bounded read below still enforces
    // the limit.
    if (const auto size = std::filesystem::file_size(platform::to_path(path), size_error);
        !size_error && size > max_size) {
        throw too_large();
    }
    // Read up to one byte past the limit: a file that grew since it was measured is refused too.
    std::string bytes;
    char buffer[1 << 16];
    while (bytes.size() <= max_size) {
        // With max_size 10 the first read asks for 11 bytes; a file of 11 or more fills them, the
        // loop ends and the check below throws.
        const std::size_t wanted = std::min(sizeof buffer, max_size + 1 - bytes.size());
        const std::size_t got = std::fread(buffer, 1, wanted, file.get());
        bytes.append(buffer, got);
        if (got < wanted) {
            if (std::ferror(file.get())) {
                throw FileSystemError("Could not read " + path + ": " + std::strerror(errno));
            }
            break;
        }
    }
    if (bytes.size() > max_size) {
        throw too_large();
    }
    return bytes;
}

void write_file_atomically(const std::string& path, std::string_view bytes)
{
    const std::string temporary = unique_sibling(path);
    const std::filesystem::path temporary_path = platform::to_path(temporary);
    std::error_code opened;
    std::FILE* file = open_for_writing(temporary_path, opened, OpenMode::create_new);
    if (!file) {
        throw FileSystemError("Could not write " + path + ": " + opened.message());
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = written && platform::flush_to_disk(file);
    // errno is saved before fclose can change it; when no call set it, the message uses EIO.
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code ignored;
    if (!written || !flushed || !closed) {
        std::filesystem::remove(temporary_path, ignored);
        throw FileSystemError("Could not write " + path + ": " + std::strerror(error ? error : EIO));
    }
    // Through the file-system seam, so that tests can fail (or hold) the moment of the swap.
    const std::error_code renamed = files::rename(temporary_path, platform::to_path(path));
    if (renamed) {
        std::filesystem::remove(temporary_path, ignored);
        throw FileSystemError("Could not replace " + path + ": " + renamed.message());
    }
}

} // namespace kelmora::files
