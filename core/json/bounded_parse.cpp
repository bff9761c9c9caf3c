/*
 * Parses JSON from outside in two stages. First, a character scan measures the deepest bracket
 * nesting. Only text within max_depth reaches nlohmann's parser, and its failure message is
 * returned without the library's prefix. Text over the bound is sorted into too_deep or not_json
 * by the library's accept, which checks validity without keeping a value.
 */
#include "json/bounded_parse.h"

#include <algorithm>

namespace kelmora::json {

namespace {

// Brackets inside strings do not count, and a backslash makes the next character inert, so \" does
// not end a string. A closer never takes depth below zero: "[[]]" gives 2, and {"a":"[["} gives 1.
std::size_t nesting_depth(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

ParsedJson parse_bounded(std::string_view text)
{
    ParsedJson result;
    // For invalid text the scan is only an estimate, so anything it counts past 512 levels skips
    // the parser entirely and is only checked with accept.
    if (nesting_depth(text) > max_depth) {
        // Only a valid document counts as too deep; anything else is simply not JSON.
        if (nlohmann::ordered_json::accept(text)) {
            result.outcome = ParsedJson::Outcome::too_deep;
            result.error = "the JSON is nested deeper than " + std::to_string(max_depth) + " levels";
        } else {
            result.error = "not valid JSON";
        }
        return result;
    }
    try {
        result.value = nlohmann::ordered_json::parse(text);
        result.outcome = ParsedJson::Outcome::parsed;
    } catch (const nlohmann::ordered_json::exception& error) {
        // The library's message without its "[json.exception...] " prefix.
        std::string message = error.what();
        // Only a message that starts with "[json.exception" loses everything up to and including
        // the first "] ". For example, "[json.exception.parse_error.101] parse error..." keeps
        // "parse error...".
        if (const auto end = message.find("] "); message.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
            message.erase(0, end + 2);
        }
        result.error = message;
    }
    return result;
}

} // namespace kelmora::json
