// The login service's answer and the one-line cache writer: an accepted answer is written as one
// line of plain ASCII that reads back as the same JSON, members in the same order.

#include "play/game_launch.h"
#include "json/ascii_json.h"
#include "json/bounded_parse.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::optional<nlohmann::ordered_json> answer = kelmora::accepted_login_answer(body);
    if (!answer) {
        return 0;
    }
    FUZZ_CHECK(answer->is_object());
    const std::string line = kelmora::json::dump_one_line(*answer);
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte < 0x80);
    }
    const kelmora::json::ParsedJson again = kelmora::json::parse_bounded(line);
    FUZZ_CHECK(again.outcome == kelmora::json::ParsedJson::Outcome::parsed);
    FUZZ_CHECK(again.value == *answer);
    // The order of the members is kept too (ordered_json compares in order).
    FUZZ_CHECK(kelmora::json::dump_one_line(again.value) == line);
    return 0;
}
