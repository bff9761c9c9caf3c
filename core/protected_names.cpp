/*
 * Holds the starting lists of protected folder and file names, and tests a name against such a
 * list. The test defers to platform::same_entry_name, so whether letter case matters follows the
 * platform's rule for entry names.
 */
#include "protected_names.h"

#include "base/names.h"
#include "platform/platform.h"
#include "settings_store.h"

#include <algorithm>

namespace kelmora {

std::vector<std::string> default_protected_folders()
{
    return {"minimap", "conf", "characterdata"};
}

std::vector<std::string> file_manager_start_folders()
{
    return {"minimap", "conf", "character data"};
}

std::vector<std::string> protected_files()
{
    return {SettingsStore::file_name, std::string(names::version_file)};
}

bool is_protected_name(const std::vector<std::string>& protected_list, std::string_view name)
{
    // An empty list protects nothing.
    return std::any_of(protected_list.begin(), protected_list.end(), [&](const std::string& protected_name) {
        return platform::same_entry_name(protected_name, name);
    });
}

} // namespace kelmora
