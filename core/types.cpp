/*
 * Reads loosely typed JSON settings without ever throwing. member looks a key up only in an
 * object, and is_non_empty decides whether a value counts as set. is_flag_on accepts a boolean or
 * a yes-like word, and first_non_empty picks the first set value among fallback keys. A value that
 * is not an object, or a key that is absent, gives null or false.
 */
#include "types.h"

#include <algorithm>

namespace kelmora {

namespace {

// A key looked up in an array, a string or any other value that is not an object gives null, just
// as an absent key does, so callers need no type check of their own.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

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
        // Each number kind is compared as a double: 0, 0u, 0.0 and -0.0 are empty, while 0.5 and
        // -1 are set.
        return value->get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string:
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
        return !value->empty() && !(value->is_string() && value->get_ref<const std::string&>().empty());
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
    const auto* value = member(object, key);
    if (value == nullptr) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (!value->is_string()) {
        return false;
    }
    // Only strings reach this point, so the number 1 is off while the text "1" is on. For " Yes ",
    // trimming and lowering ASCII letters give "yes", which is on.
    std::string text = trim(value->get_ref<const std::string&>());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

const nlohmann::ordered_json* first_non_empty(const nlohmann::ordered_json& object,
                                              std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys) {
        if (const auto* value = member(object, key); is_non_empty(value)) {
            return value;
        }
    }
    return nullptr;
}

std::string trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    // For "  ab " the first non-blank character is at 2 and the last at 3, so 3 - 2 + 1 = 2
    // characters are kept. All-blank text returns empty before the last one is searched for.
    return std::string(text.substr(first, last - first + 1));
}

} // namespace kelmora
