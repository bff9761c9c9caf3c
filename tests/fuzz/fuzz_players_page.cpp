// The players-online page scanner on any page text and charset: a count, when it finds one, lies
// in the range it promises and stands in the page's text.

#include "players/players_online.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = kelmora::fuzz::fields(data, size, 2);
    const std::optional<std::string> content_type =
        parts[0].empty() ? std::nullopt : std::optional<std::string>(parts[0]);
    const kelmora::PageScan scan = kelmora::scan_players_page(parts[1], content_type);
    FUZZ_CHECK(scan.length <= parts[1].size());
    if (!scan.count) {
        FUZZ_CHECK(!scan.pattern);
        return 0;
    }
    FUZZ_CHECK(*scan.count <= kelmora::max_players_online);
    FUZZ_CHECK(*scan.count >= (scan.pattern ? 0 : 1));
    FUZZ_CHECK(!scan.pattern || *scan.pattern < kelmora::players_text_patterns.size());
    // The count's digits are in the page (leading zeros aside): it is never made up.
    FUZZ_CHECK(parts[1].find(std::to_string(*scan.count)) != std::string::npos || *scan.count == 0);
    return 0;
}
