/*
 * Locale-independent ASCII text helpers. Lowering maps each byte through the char overload, the
 * case-blind comparisons build on it, and trim strips the six C white-space bytes from both ends.
 */
#include "base/ascii.h"

#include <algorithm>

namespace kelmora {

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    // Bytes outside A-Z, including those of UTF-8 sequences, pass through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return ascii_lower(c); });
    return lower;
}

bool equal_ignoring_case(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                     [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // Cutting the text to the prefix's length first keeps the comparison in bounds, and an empty
    // prefix always matches.
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    // Empty or all-blank text gives an empty string; for " ab ", first is 1 and last is 2, so
    // substr(1, 2) gives "ab".
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace kelmora
