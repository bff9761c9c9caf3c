#pragma once

// The player's protected entries: the lists the launcher starts with, and how their names are
// compared with the names of entries in the client folder and in archives (as the file system
// compares file names). On Windows "Minimap" and "CONF" are the player's folders "minimap" and
// "conf", so an archive entry under either name must be kept out of them as well; on
// case-sensitive systems they are other folders.

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// The core's protected folders until the settings or the player name others; the remote
// configuration's protected_folders replaces them for an installation.
std::vector<std::string> default_protected_folders();

// The protected folders a file manager starts with, until the core gives it its own list: the
// same folders, but the character data named "character data", with a space.
std::vector<std::string> file_manager_start_folders();

// The files a file manager reports beside the protected folders.
std::vector<std::string> protected_files();

// Whether `name` names the same entry of a folder as one of the protected names.
bool is_protected_name(const std::vector<std::string>& protected_list, std::string_view name);

} // namespace kelmora
