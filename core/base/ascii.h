#pragma once

// Text helpers for ASCII-only rules (keys, schemes, header names, flags): letters outside A-Z are
// never changed, whatever the locale.

#include <string>
#include <string_view>

namespace kelmora {

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z turned into a-z.
std::string ascii_lower(std::string_view text);

// Equal when A-Z and a-z are taken as the same letter.
bool equal_ignoring_case(std::string_view left, std::string_view right);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// Surrounding white space removed (space, tab, CR, LF, vertical tab, form feed).
std::string trim(std::string_view text);

} // namespace kelmora
