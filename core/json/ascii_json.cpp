/*
 * Writes JSON as pure ASCII text. quote_ascii decodes UTF-8 one code point at a time and escapes
 * quotes, backslashes, control characters and everything above U+007E. append_one_line walks a
 * value recursively: keys and strings go through quote_ascii, and numbers, booleans and null go
 * through nlohmann's dump. dump_one_line runs that walk into an empty string. dump_local_config
 * builds the settings layout by hand from three fields rather than from a JSON value, so its key
 * order and line ends are fixed.
 */
#include "json/ascii_json.h"

#include "base/utf8.h"

#include <cstdio>

namespace kelmora::json {

namespace {

void append_unicode_escape(std::string& out, unsigned code)
{
    char text[16];
    std::snprintf(text, sizeof text, "\\u%04x", code);
    out += text;
}

// Appends to the caller's buffer rather than returning a string, so a whole nested value builds
// one string; recursion depth follows the value's nesting.
void append_one_line(std::string& out, const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
        out += '{';
        bool first = true;
        // items() on ordered_json yields members in insertion order, which is the stored order the
        // header promises.
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += quote_ascii(key);
            out += ": ";
            append_one_line(out, member);
        }
        out += '}';
        break;
    }
    case nlohmann::ordered_json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_one_line(out, element);
        }
        out += ']';
        break;
    }
    case nlohmann::ordered_json::value_t::string:
        out += quote_ascii(value.get_ref<const std::string&>());
        break;
    default:
        // Numbers, booleans and null in nlohmann's text form (shortest round-trip for floats).
        out += value.dump();
        break;
    }
}

} // namespace

std::string quote_ascii(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t code = utf8::decode_next(utf8, pos).value_or(U'\uFFFD');
        switch (code) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\b':
            out += "\\b";
            break;
        case U'\f':
            out += "\\f";
            break;
        default:
            if (code < 0x20 || (code > 0x7F && code <= 0xFFFF)) {
                append_unicode_escape(out, static_cast<unsigned>(code));
            } else if (code > 0xFFFF) {
                const unsigned offset = static_cast<unsigned>(code) - 0x10000;
                append_unicode_escape(out, 0xD800 + (offset >> 10));
                append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
            } else {
                out += static_cast<char>(code);
            }
        }
    }
    out += '"';
    return out;
}

std::string dump_one_line(const nlohmann::ordered_json& value)
{
    std::string out;
    append_one_line(out, value);
    return out;
}

std::string dump_local_config(std::string_view last_version,
                              std::string_view last_update,
                              const std::vector<std::string>& protected_folders)
{
    // Built by hand so that the layout is fixed byte for byte: CR LF after each line, two spaces
    // before keys and four before elements, and a comma after every element except the last.
    std::string out = "{\r\n";
    out += "  \"last_version\": " + quote_ascii(last_version) + ",\r\n";
    out += "  \"last_update\": " + quote_ascii(last_update) + ",\r\n";
    out += "  \"protected_folders\": ";
    // An empty list stays on the key's line as [] instead of opening a bracket on a line of its
    // own.
    if (protected_folders.empty()) {
        out += "[]";
    } else {
        out += "[\r\n";
        for (std::size_t i = 0; i < protected_folders.size(); ++i) {
            out += "    " + quote_ascii(protected_folders[i]);
            out += (i + 1 < protected_folders.size()) ? ",\r\n" : "\r\n";
        }
        out += "  ]";
    }
    out += "\r\n}";
    return out;
}

} // namespace kelmora::json
