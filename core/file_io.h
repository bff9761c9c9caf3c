#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// A whole file's bytes; no value when it cannot be opened or read (a folder, no permission).
std::optional<std::string> read_file_bytes(const std::string& path);

// Replaces a file's whole content atomically: the bytes go to a sibling temporary file, which is
// flushed to disk and renamed over the target, so a crash or a full disk never leaves half a
// file. The target's folder must exist. Throws FileSystemError on failure, with the target left
// as it was.
void write_file_atomically(const std::string& path, std::string_view bytes);

} // namespace kelmora
