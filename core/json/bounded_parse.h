#pragma once

// JSON from outside parsed with a bound on its nesting: copying or printing a value recurses once
// per level, and a hostile document could otherwise exhaust the stack.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora::json {

// The deepest nesting of arrays and objects accepted.
inline constexpr std::size_t max_depth = 512;

// The outcome of parse_bounded; `error` says why for the two failures, without the library's
// exception prefix.
struct ParsedJson
{
    enum class Outcome
    {
        parsed,
        not_json,
        too_deep,
    };
    Outcome outcome = Outcome::not_json;
    nlohmann::ordered_json value;
    std::string error;
};

// Parses text as JSON (member order kept). A valid document nested deeper than max_depth is
// too_deep; anything else that does not parse is not_json.
ParsedJson parse_bounded(std::string_view text);

} // namespace kelmora::json
