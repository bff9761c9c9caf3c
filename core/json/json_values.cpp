/*
 * Reads values from parsed JSON without throwing on a missing member or a wrong type. member looks
 * a key up only in objects. is_non_empty, is_flag_on and first_non_empty build on it, so a
 * non-object or an absent key reads as empty or off.
 */
#include "json/json_values.h"

#include "base/ascii.h"

#include <algorithm>

namespace kelmora {

// The pointer refers into object and stays valid only while object lives and its members are not
// changed.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text_form(const nlohmann::ordered_json& value)
{
    // A string comes back without its quotes; anything else comes back as compact dump text, so
    // 13.4 gives "13.4" and null gives "null".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool is_non_empty(const nlohmann::ordered_json* value)
{
    if (value == nullptr) {
        return false;
    }
    switch (value->type()) {
    case nlohmann::ordered_json::value_t::null:
        return false;
    case nlohmann::ordered_json::value_t::boolean:
        return value->get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
        // All three number kinds go through double, so 0, 0u, 0.0 and -0.0 all count as empty.
        return value->get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string:
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
        // nlohmann's empty() answers false for a string, so a string's emptiness is checked on the
        // text itself.
        return !value->empty() && !(value->is_string() && value->get_ref<const std::string&>().empty());
    // Any other kind, such as a binary value, counts as non-empty.
    default:
        return true;
    }
}

bool is_non_empty(const nlohmann::ordered_json& object, std::string_view key)
{
    return is_non_empty(member(object, key));
}

bool is_flag_on(const nlohmann::ordered_json& object, std::string_view key)
{
    return is_flag_value_on(member(object, key));
}

bool is_flag_value_on(const nlohmann::ordered_json* value)
{
    if (value == nullptr) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (!value->is_string()) {
        return false;
    }
    // The text is trimmed and lower-cased first, so " YES " is on. The number 1 is not a string
    // and stays off.
    const std::string text = ascii_lower(trim(value->get_ref<const std::string&>()));
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

const nlohmann::ordered_json* first_non_empty(const nlohmann::ordered_json& object,
                                              std::initializer_list<std::string_view> keys)
{
    // Keys are tried in the order given, and present but empty values are passed over. With {"a":
    // "", "b": 0, "c": "x"} and keys a, b, c, the value of c is returned.
    for (const auto key : keys) {
        if (const auto* value = member(object, key); is_non_empty(value)) {
            return value;
        }
    }
    return nullptr;
}

} // namespace kelmora
