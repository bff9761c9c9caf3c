/*
 * Pins the text forms of JSON values and numbers. dump_one_line writes an ordered_json on one line
 * with ", " and ": " separators. quote_ascii writes a string as ASCII. shortest_float_text and
 * one_decimal format doubles.
 */
#include "base/number_text.h"
#include "json/ascii_json.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(JsonLayout, OneLineKeepsOrderNestingAndEscapesEverythingAboveAscii)
{
    const auto value = nlohmann::ordered_json::parse(
        R"({"boostedcreature": "Dragon Lord", "creatureraceid": 39, "z": {"b": [1, 2.5, null, true]}, "a": "\u00e9\ud83d\ude00\n\u001f\u007f"})");
    // Keys keep their insertion order because the value is ordered_json. Characters above ASCII
    // and controls below 0x20 become escapes, a character outside the basic plane as a surrogate
    // pair, while 0x7f is left as a raw byte.
    EXPECT_EQ(json::dump_one_line(value), "{\"boostedcreature\": \"Dragon Lord\", \"creatureraceid\": 39, "
                                          "\"z\": {\"b\": [1, 2.5, null, true]}, "
                                          "\"a\": \"\\u00e9\\ud83d\\ude00\\n\\u001f\x7f\"}");
    EXPECT_EQ(json::dump_one_line(nlohmann::ordered_json::object()), "{}");
    EXPECT_EQ(json::dump_one_line(nlohmann::ordered_json::array()), "[]");
}

TEST(JsonLayout, InvalidUtf8BecomesTheReplacementCharacter)
{
    EXPECT_EQ(json::quote_ascii("a\xFFz"), "\"a\\ufffdz\"");
}

TEST(JsonLayout, ShortestFloatText)
{
    // Whole numbers keep ".0"; exponents carry a sign and at least two digits; values from 1e-05
    // down and from 1e+16 up switch to exponent form.
    const std::pair<double, const char*> cases[] = {
        {10.0, "10.0"},
        {0.5, "0.5"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {42.0, "42.0"},
        {33.33333333333333, "33.33333333333333"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {123456789012345.6, "123456789012345.6"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {100.0, "100.0"},
        {1.2345e-7, "1.2345e-07"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shortest_float_text(value), text);
    }
    EXPECT_EQ(one_decimal(40.0), "40.0");
    EXPECT_EQ(one_decimal(100.0 / 3.0), "33.3");
    EXPECT_EQ(one_decimal(0.05), "0.1");
}

} // namespace
} // namespace kelmora
