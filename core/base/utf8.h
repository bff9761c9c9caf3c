#pragma once

#include <optional>
#include <string_view>

namespace kelmora::utf8 {

// Decodes the code point that starts at `pos` and advances `pos` past it. No value (and `pos`
// moved by one byte) for a byte sequence that is not well-formed UTF-8: a bad lead byte, a
// truncated or overlong sequence, a surrogate, or a value above U+10FFFF.
inline std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        code = (code << 6) | (byte(pos + k) & 0x3Fu);
    }
    const bool overlong =
        (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return code;
}

inline bool is_valid(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_next(text, pos)) {
            return false;
        }
    }
    return true;
}

} // namespace kelmora::utf8
