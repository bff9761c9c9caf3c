#pragma once

// Reading values out of parsed JSON (the remote configuration, release objects, the login answer)
// by the launcher's rules: a member or nothing, a value's text, non-empty and flag values.

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelmora {

// The member of a JSON object; null when the value is not an object or has no such member.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key);

// A value's text form: a string as it is, anything else as compact JSON.
std::string text_form(const nlohmann::ordered_json& value);

// Non-empty by the configuration rule: present and not null, false, the number 0, an empty
// string, an empty array or an empty object.
bool is_non_empty(const nlohmann::ordered_json* value);
bool is_non_empty(const nlohmann::ordered_json& object, std::string_view key);

// Configuration flag: boolean true, or a string that is "1", "true", "yes" or "on" once trimmed
// and lower-cased. Everything else, numbers and a missing key included, is off.
bool is_flag_on(const nlohmann::ordered_json& object, std::string_view key);
// The same rule for one value; a null pointer is off.
bool is_flag_value_on(const nlohmann::ordered_json* value);

// The first of the keys whose value is non-empty; null when there is none.
const nlohmann::ordered_json* first_non_empty(const nlohmann::ordered_json& object,
                                              std::initializer_list<std::string_view> keys);

} // namespace kelmora
