#pragma once

// The exact JSON layouts this program writes: the settings file and the one-line cache file. Both
// are plain ASCII: every character above U+007F becomes a lower-case \u escape (a surrogate pair
// beyond U+FFFF).

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kelmora::json {

// A JSON string literal, quotes included, escaped as described above. Bytes that are not valid
// UTF-8 are written as U+FFFD.
std::string quote_ascii(std::string_view utf8);

// One line, no line end: ", " between members and elements, ": " after keys, members in their
// stored order.
std::string dump_one_line(const nlohmann::ordered_json& value);

// The settings file layout: CR LF line ends, two-space indent, one array element per line,
// "[]" for an empty array, no line end after the closing brace.
std::string dump_local_config(std::string_view last_version,
                              std::string_view last_update,
                              const std::vector<std::string>& protected_folders);

} // namespace kelmora::json
