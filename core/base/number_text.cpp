/*
 * Locale-independent number text built on std::to_chars: shortest_float_text rewrites the shortest
 * scientific digits into fixed or exponent form, and one_decimal formats with one fixed decimal.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelmora {

std::string shortest_float_text(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest round-trip digits in scientific form: "d.ddde[+-]x".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    // The exponent follows 'e'; for example, 1234.5 gives "1.2345e+03", mantissa "1.2345" and
    // exponent 3.
    const std::size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }

    // Exponent form is used outside 1e-4 to 1e16, and the exponent keeps at least two digits, so
    // 1e-5 gives "1e-05".
    if (exponent < -4 || exponent >= 16) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1) {
            text += "." + digits.substr(1);
        }
        char exponent_text[16];
        std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return text + exponent_text;
    }
    if (exponent < 0) {
        // Zeros are placed after the point: 0.00123 has exponent -3, which gives "0." followed by
        // two zeros and "123".
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    // Digits that all fall in the integer part are padded with zeros and ".0", so 10 ("1", two
    // integer digits) gives "10.0"; 1234.5 instead splits into "1234" and "5".
    if (digits.size() <= integer_digits) {
        return sign + digits + std::string(integer_digits - digits.size(), '0') + ".0";
    }
    return sign + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
}

std::string one_decimal(double value)
{
    // std::to_chars ignores the C locale, which a Qt program takes from the environment: "21.8"
    // stays "21.8" under a comma-decimal locale, where printf would write "21,8".
    char text[400];
    // 400 bytes hold any finite double in fixed form, since the largest has 309 integer digits.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

} // namespace kelmora
