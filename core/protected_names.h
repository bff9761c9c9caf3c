#pragma once

// How names of the player's protected entries are compared with the names of entries in the client
// folder and in archives: as the file system compares file names. On Windows "Minimap" and "CONF"
// are the player's folders "minimap" and "conf", so an archive entry under either name must be
// kept out of them as well; on case-sensitive systems they are other folders.

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Whether `name` names the same entry of a folder as one of the protected names.
bool is_protected_name(const std::vector<std::string>& protected_list, std::string_view name);

} // namespace kelmora
