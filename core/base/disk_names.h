#pragma once

// Names on disk that several parts of the launcher share.

#include <string_view>

namespace kelmora::disk_names {

// The game client's folder inside the installation directory.
inline constexpr std::string_view client_folder = "client";

// The file in the client folder (or the installation directory) that records the installed version.
inline constexpr std::string_view version_file = "version.txt";

// Marks an entry moved aside because it could not be removed or replaced: "{path}.old_{timestamp}".
inline constexpr std::string_view moved_aside_marker = ".old_";

} // namespace kelmora::disk_names
