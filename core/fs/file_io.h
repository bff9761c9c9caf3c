#pragma once

// Whole-file reads, bounded reads of files from outside, and atomic replacement of a file's
// content.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::files {

// A whole file's bytes; no value when it cannot be opened or read (a folder, no permission).
std::optional<std::string> read_file_bytes(const std::string& path);

// The whole content of a file that is a regular file of at most max_size bytes (a link to one
// counts). Anything else is refused at once, without reading past the limit or waiting on the
// entry: throws FileSystemError "{path} is not a regular file" (a folder, a FIFO, a device, a
// socket), "{path} is larger than {max_size} bytes", or "Could not read {path}: {error}".
std::string read_regular_file(const std::string& path, std::size_t max_size);

// Replaces a file's whole content atomically: the bytes go to a sibling temporary file, which is
// flushed to disk and renamed over the target, so a crash or a full disk never leaves half a
// file. The target's folder must exist. Throws FileSystemError on failure, with the target left
// as it was.
void write_file_atomically(const std::string& path, std::string_view bytes);

} // namespace kelmora::files
