#pragma once

// The note a launcher leaves for the launcher that replaces it: the version that was running when
// its self-update script started. The next start reads it once, and so knows that it is the new
// version (and can say so) or that the replacement did not happen.

#include <optional>
#include <string>

namespace kelmora {

// Writes the note into the installation directory (replacing any earlier one). Throws
// FileSystemError when it cannot be written.
void write_launcher_update_note(const std::string& kelmora_dir, const std::string& running_version);

// The version the note names, and the note removed; no value when there is none (or it cannot be
// read). Raises nothing.
std::optional<std::string> take_launcher_update_note(const std::string& kelmora_dir);

} // namespace kelmora
