#include "protected_names.h"

#include "platform/platform.h"

#include <algorithm>

namespace kelmora {

bool is_protected_name(const std::vector<std::string>& protected_list, std::string_view name)
{
    return std::any_of(protected_list.begin(), protected_list.end(), [&](const std::string& protected_name) {
        return platform::same_entry_name(protected_name, name);
    });
}

} // namespace kelmora
