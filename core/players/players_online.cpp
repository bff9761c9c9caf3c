// The players-online lookup: JSON endpoints first, then the text of the web site's pages.

#include "players/players_online.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/console.h"
#include "base/utf8.h"
#include "json/bounded_parse.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>

namespace kelmora {

namespace {

constexpr std::string_view debug_prefix = "[players-debug] ";

// Prints the debug lines of one call when debugging is on.
class DebugLines
{
public:
    explicit DebugLines(bool on) : on_(on) {}

    // The line, with the credentials that `url` carries (user and password before its host) replaced
    // by "***" wherever they appear in it: error texts repeat the URL.
    void print(const std::string& line, std::string_view url = {}) const
    {
        if (!on_) {
            return;
        }
        std::string text = std::string(debug_prefix) + line;
        // Credentials are looked for only in a URL that has "://"; a line printed without a URL,
        // or with one lacking a scheme, is printed unchanged.
        const std::size_t scheme_end = url.find("://");
        if (scheme_end != std::string_view::npos) {
            const std::size_t host_start = scheme_end + 3;
            // The authority runs from just after "://" to the first "/", "?" or "#"; when none
            // follows, the npos length makes substr take the rest of the URL.
            const std::string_view authority =
                url.substr(host_start, url.find_first_of("/?#", host_start) - host_start);
            const std::size_t at = authority.rfind('@');
            if (at != std::string_view::npos && at > 0) {
                const std::string user_info(authority.substr(0, at + 1));
                // Searching again from pos + 4 starts just past the inserted "***@", so each
                // occurrence in the line is replaced once, and the replacement itself is never
                // searched.
                for (std::size_t pos = text.find(user_info); pos != std::string::npos;
                     pos = text.find(user_info, pos + 4)) {
                    text.replace(pos, user_info.size(), "***@");
                }
            }
        }
        console_line(text);
    }

private:
    // Fixed at construction; when false, print returns before building any text.
    bool on_;
};

// Only 400 to 599 inclusive counts as a refusal here; a status of 0 or from 1xx to 3xx falls
// through to the callers' ok() checks.
bool is_failed_status(long status)
{
    return status >= 400 && status <= 599;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A run of decimal digits as a count: leading zeros allowed, no value above the bound.
std::optional<int> digits_count(std::string_view digits)
{
    // A run of zeros only, such as "000", gives 0; an empty run gives no value.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return digits.empty() ? std::nullopt : std::optional<int>(0);
    }
    digits.remove_prefix(first);
    // More than five significant digits is rejected outright, so from_chars never reads past 99999
    // and cannot overflow an int; "007" reads as 7.
    if (digits.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value above the bound gives no value; it is not clamped.
    return value <= max_players_online ? std::optional<int>(value) : std::nullopt;
}

// Decimal text with optional surrounding blanks and sign ("  +42 ", "-0") as a count.
std::optional<int> text_count(std::string_view text)
{
    const std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    // One leading sign is allowed; "+-1" and "4 2" then fail the all-digits check.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
        return std::nullopt;
    }
    const auto value = digits_count(digits);
    // A minus is accepted only on zero: "-0" gives 0 while "-5" gives no value.
    if (negative && value && *value != 0) {
        return std::nullopt;
    }
    return value;
}

// A JSON value as a count: a whole number, a number with a fraction cut to its whole part, or
// decimal text. A boolean is not a count (true may only say that the server is up).
std::optional<int> json_count(const nlohmann::ordered_json& value)
{
    // Unsigned and signed integers are read at their own width and compared before narrowing, so a
    // huge value cannot wrap into range.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= max_players_online ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
    }
    // A negative integer gives no value.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= 0 && number <= max_players_online ? std::optional<int>(static_cast<int>(number))
                                                           : std::nullopt;
    }
    if (value.is_number_float()) {
        // The fraction is cut toward zero: 12.9 gives 12, and -0.5 gives -0.0, which compares >= 0
        // and so counts as 0; NaN fails both comparisons and gives no value.
        const double whole = std::trunc(value.get<double>());
        return whole >= 0 && whole <= max_players_online ? std::optional<int>(static_cast<int>(whole)) : std::nullopt;
    }
    // A string goes through text_count, so "1234" counts while "1,234" does not.
    if (value.is_string()) {
        return text_count(value.get_ref<const std::string&>());
    }
    // Booleans, null, arrays and objects give no value.
    return std::nullopt;
}

// --- Page text ---

enum class Charset
{
    utf8,
    latin1,
    windows1252,
    // "UTF-16": its byte-order mark decides, little-endian without one (as browsers read it).
    utf16,
    utf16le,
    utf16be,
};

// The charset the Content-Type names; UTF-8 when it names none or one not decoded here.
Charset page_charset(const std::optional<std::string>& content_type)
{
    if (!content_type) {
        return Charset::utf8;
    }
    // The header is split on ";"; the media-type piece has no "charset=" and is skipped, and the
    // first charset parameter decides alone, since an unknown name returns UTF-8 at once without
    // looking at later parameters.
    std::string_view rest = *content_type;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string parameter = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!starts_with_ignoring_case(parameter, "charset=")) {
            continue;
        }
        // Example: `text/html; charset="ISO-8859-1"` loses its quotes, is lowered to "iso-8859-1"
        // and gives latin1; the prefix test ignores case, so "CHARSET=" is found too.
        std::string name = trim(std::string_view(parameter).substr(8));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = trim(std::string_view(name).substr(1, name.size() - 2));
        }
        name = ascii_lower(name);
        if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
            name == "latin-1" || name == "l1" || name == "cp819") {
            return Charset::latin1;
        }
        if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") {
            return Charset::windows1252;
        }
        if (name == "utf-16" || name == "utf16" || name == "ucs-2" || name == "unicode") {
            return Charset::utf16;
        }
        if (name == "utf-16le" || name == "utf16le" || name == "unicodefffe") {
            return Charset::utf16le;
        }
        if (name == "utf-16be" || name == "utf16be" || name == "unicodefeff") {
            return Charset::utf16be;
        }
        return Charset::utf8;
    }
    return Charset::utf8;
}

// Stands in for every byte or unit sequence that cannot be decoded, and for the undefined
// windows-1252 bytes.
constexpr char32_t replacement_character = 0xFFFD;

// windows-1252 at 0x80..0x9F; the five bytes it leaves undefined become the replacement character.
constexpr std::array<char32_t, 32> windows1252_high = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Encodes one code point in one to four UTF-8 bytes; callers pass no surrogate and nothing above
// 0x10FFFF, which the four-byte form relies on. Example: 0xE9 gives C3 A9, and 0x20AC gives E2 82
// AC.
void append_utf8(std::string& text, char32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A page's text as valid UTF-8, which the patterns need, and its length in characters.
struct PageText
{
    std::string text;
    // Counts decoded characters, not bytes; it is what the debug line reports as length.
    std::size_t length = 0;
};

// A UTF-16 body, its byte-order mark (when one is there) deciding the byte order and dropped;
// unpaired surrogates and an odd last byte become the replacement character.
PageText decode_utf16(std::string_view body, Charset charset)
{
    // Without a byte-order mark, only utf16be is read big-endian; utf16 and utf16le are both read
    // little-endian.
    bool little_endian = charset != Charset::utf16be;
    if (body.size() >= 2) {
        const auto first = static_cast<unsigned char>(body[0]);
        const auto second = static_cast<unsigned char>(body[1]);
        // A mark overrides even an explicit utf16le or utf16be label: FF FE means little-endian,
        // FE FF big-endian.
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
            little_endian = first == 0xFF;
            body.remove_prefix(2);
        }
    }
    // Reads the two bytes at pos as one unit; every caller first checks that pos + 1 is inside the
    // body.
    const auto unit_at = [&](std::size_t pos) {
        const auto a = static_cast<unsigned char>(body[pos]);
        const auto b = static_cast<unsigned char>(body[pos + 1]);
        return static_cast<char32_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
    };
    PageText page;
    page.text.reserve(body.size());
    std::size_t pos = 0;
    while (pos + 1 < body.size()) {
        char32_t code = unit_at(pos);
        pos += 2;
        // A high surrogate with a full unit after it. Example: D83D then DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
        if (code >= 0xD800 && code <= 0xDBFF && pos + 1 < body.size()) {
            const char32_t low = unit_at(pos);
            // When the next unit is not a low surrogate it is left unread: the high one becomes
            // the replacement character and that unit is decoded on its own in the next round.
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                pos += 2;
            }
        }
        // Catches a lone high surrogate, a high one as the last unit, and a lone low one.
        if (code >= 0xD800 && code <= 0xDFFF) {
            code = replacement_character;
        }
        append_utf8(page.text, code);
        ++page.length;
    }
    // One leftover byte of an odd-length body becomes a single replacement character.
    if (pos < body.size()) {
        append_utf8(page.text, replacement_character);
        ++page.length;
    }
    return page;
}

PageText decode_page(std::string_view body, Charset charset)
{
    // All three UTF-16 labels go to decode_utf16; every other charset is decoded here.
    if (charset == Charset::utf16 || charset == Charset::utf16le || charset == Charset::utf16be) {
        return decode_utf16(body, charset);
    }
    PageText page;
    page.text.reserve(body.size());
    std::size_t pos = 0;
    while (pos < body.size()) {
        const auto byte = static_cast<unsigned char>(body[pos]);
        char32_t code = byte;
        if (charset == Charset::utf8) {
            // decode_next advances pos over what it read; a sequence it cannot decode becomes the
            // replacement character.
            code = utf8::decode_next(body, pos).value_or(replacement_character);
        } else {
            // latin1 and windows-1252 take one byte per character, and a latin1 byte is its own
            // code point.
            ++pos;
            if (charset == Charset::windows1252 && byte >= 0x80 && byte <= 0x9F) {
                // Only 0x80 to 0x9F differ from latin1; the table is indexed by the byte minus
                // 0x80.
                code = windows1252_high[byte - 0x80];
            }
        }
        append_utf8(page.text, code);
        ++page.length;
    }
    return page;
}

// --- Finding the count in the text ---

// A text pattern as it is compiled: RE2's "\s" knows ASCII white space only, so it becomes a class
// with every Unicode space separator, line and paragraph separator and NEL besides; the count
// "(\d+)" may have thousands separators.
std::string expanded_pattern(std::string_view pattern)
{
    const std::pair<std::string_view, std::string_view> replacements[] = {
        {R"(\s)", R"([\s\p{Z}\x{85}])"},
        {R"((\d+))", R"((\d{1,3}(?:[,.]\d{3})+|\d+))"},
    };
    std::string text(pattern);
    for (const auto& [from, to] : replacements) {
        // The search resumes after the inserted text, since "[\s\p{Z}\x{85}]" itself contains "\s"
        // and would otherwise be expanded again and again.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// A count as a pattern captured it, thousands separators dropped.
std::optional<int> captured_count(std::string_view captured)
{
    // Every non-digit is dropped: "12,345" gives 12345, while "1.234.567" keeps seven digits and
    // digits_count rejects it.
    std::string digits;
    for (const char c : captured) {
        if (is_digit(c)) {
            digits += c;
        }
    }
    return digits_count(digits);
}

// Compiled once, on first use, as a function-local static; one RE2 per entry of
// players_text_patterns, in the same order, all case-insensitive.
const std::array<std::unique_ptr<RE2>, players_text_patterns.size()>& text_patterns()
{
    static const auto patterns = [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        // RE2 then writes no compile errors to its log.
        options.set_log_errors(false);
        std::array<std::unique_ptr<RE2>, players_text_patterns.size()> compiled;
        for (std::size_t i = 0; i < compiled.size(); ++i) {
            const std::string pattern = expanded_pattern(players_text_patterns[i]);
            compiled[i] = std::make_unique<RE2>(pattern, options);
        }
        return compiled;
    }();
    return patterns;
}

// The most frequent number from 1 to 50000 among the matches of "(\d{1,5})" from left to right
// (a longer run of digits gives its first five, the next five and so on); on a tie the one seen
// first. No value when no match is in range.
std::optional<int> most_frequent_number(std::string_view text)
{
    struct Seen
    {
        std::uint32_t count = 0;
        std::size_t first = 0;
    };
    // Indexed by the value itself, with one extra entry so the bound is a valid index; allocated
    // afresh on each call.
    std::vector<Seen> seen(max_players_online + 1);
    // Numbers each distinct value by its first appearance, for breaking ties.
    std::size_t order = 0;
    std::optional<int> best;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_digit(text[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        // A run is cut after five digits: "1234567" yields 12345 and then 67.
        while (end < text.size() && end - pos < 5 && is_digit(text[end])) {
            ++end;
        }
        const auto value = digits_count(text.substr(pos, end - pos));
        pos = end;
        // Zero ("00000") and values above the bound are skipped.
        if (!value || *value < 1) {
            continue;
        }
        Seen& entry = seen[static_cast<std::size_t>(*value)];
        if (entry.count++ == 0) {
            entry.first = order++;
        }
        if (!best) {
            best = value;
            continue;
        }
        // Only the value just counted has changed, so comparing it with the current leader keeps
        // best correct. Example: "7 12 7 12" leaves both at 2, and 7, seen first, stays best.
        const Seen& leader = seen[static_cast<std::size_t>(*best)];
        if (entry.count > leader.count || (entry.count == leader.count && entry.first < leader.first)) {
            best = value;
        }
    }
    return best;
}

// --- The two sources ---

std::optional<int> ask_endpoint(net::HttpSession& session,
                                const std::string& url,
                                const PlayersOnlineRequest& request,
                                std::chrono::milliseconds deadline,
                                const DebugLines& debug,
                                bool& answered)
{
    // One API endpoint, asked with the API timeout and body limit, gives a count or no value; any
    // failure is reported through debug and never thrown from here.
    net::HttpRequest http;
    http.url = url;
    http.timeout = request.api_timeout;
    http.deadline = deadline;
    http.max_body_size = request.max_api_body;
    const net::HttpResponse response = session.perform(http);
    // Any status sets answered, a 404 as well, and nothing here clears it, so it carries over from
    // earlier sources.
    answered = answered || response.status > 0;
    if (is_failed_status(response.status)) {
        debug.print("API " + url + " -> HTTP " + std::to_string(response.status), url);
        return std::nullopt;
    }
    // A transport failure and any other response that is not ok are logged with the session's
    // error text.
    if (!response.ok()) {
        debug.print("Exception calling " + url + ": " + response.error, url);
        return std::nullopt;
    }
    const json::ParsedJson parsed = json::parse_bounded(response.body);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        debug.print("Exception calling " + url + ": the answer could not be read as JSON: " + parsed.error, url);
        return std::nullopt;
    }
    const auto& answer = parsed.value;
    // Arrays and strings give no value without a debug line; numbers, booleans and null are logged
    // with their type name, so a bare 42 is not taken as a count.
    if (answer.is_array() || answer.is_string()) {
        return std::nullopt;
    }
    if (!answer.is_object()) {
        debug.print("Exception calling " + url + ": the answer is a JSON " + answer.type_name() + ", not an object",
                    url);
        return std::nullopt;
    }
    // Keys are tried in players_api_keys order; a key that is present but holds no count, such as
    // true, moves on to the next key.
    for (const std::string_view key : players_api_keys) {
        const auto found = answer.find(key);
        if (found == answer.end()) {
            continue;
        }
        if (const auto count = json_count(*found)) {
            debug.print("API " + url + " key '" + std::string(key) + "'=" + std::to_string(*count), url);
            return count;
        }
    }
    return std::nullopt;
}

// Fetches one page with the page timeout and body limit and scans it; a 4xx or 5xx status gives no
// value without a debug line.
std::optional<int> scrape_page(net::HttpSession& session,
                               const std::string& page,
                               const PlayersOnlineRequest& request,
                               std::chrono::milliseconds deadline,
                               const DebugLines& debug,
                               bool& answered)
{
    net::HttpRequest http;
    http.url = page;
    http.timeout = request.page_timeout;
    http.deadline = deadline;
    http.max_body_size = request.max_page_body;
    // Not const, so the body can be moved into the scan.
    net::HttpResponse response = session.perform(http);
    answered = answered || response.status > 0;
    if (is_failed_status(response.status)) {
        return std::nullopt;
    }
    if (!response.ok()) {
        debug.print("Exception scraping " + page + ": " + response.error, page);
        return std::nullopt;
    }
    // A missing Content-Type header makes page_charset fall back to UTF-8.
    const PageScan scan = scan_players_page(std::move(response.body), response.header("Content-Type"));
    debug.print("Scrape " + page + " status=" + std::to_string(response.status) +
                    " length=" + std::to_string(scan.length),
                page);
    if (scan.count && scan.pattern) {
        debug.print("Pattern '" + std::string(players_text_patterns[*scan.pattern]) + "' matched " +
                        std::to_string(*scan.count) + " on " + page,
                    page);
    } else if (scan.count) {
        debug.print("Heuristic chose " + std::to_string(*scan.count) + " on " + page, page);
    }
    return scan.count;
}

} // namespace

// Decodes the body by its charset, then tries each text pattern before falling back to the most
// frequent number; pattern is set only when a pattern gave the count.
PageScan scan_players_page(std::string body, const std::optional<std::string>& content_type)
{
    PageScan scan;
    const PageText decoded = decode_page(body, page_charset(content_type));
    // Drops the raw bytes, so only the decoded copy is held while the patterns run.
    body = std::string();
    scan.length = decoded.length;

    const re2::StringPiece text(decoded.text.data(), decoded.text.size());
    const auto& patterns = text_patterns();
    // Patterns are tried in order, and the first whose captured number is a valid count wins; a
    // match whose number is out of range does not end the search.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        re2::StringPiece digits;
        if (!RE2::PartialMatch(text, *patterns[i], &digits)) {
            continue;
        }
        if (const auto count = captured_count(std::string_view(digits.data(), digits.size()))) {
            scan.count = count;
            scan.pattern = i;
            return scan;
        }
    }
    // The heuristic leaves pattern empty, which scrape_page reports as "Heuristic chose".
    scan.count = most_frequent_number(decoded.text);
    return scan;
}

// The endpoints to ask: the variable's comma-separated list when it is set and non-empty, in place
// of the defaults; otherwise the website URL with each default path.
std::vector<std::string> players_api_endpoints(const std::string& website_url,
                                               const std::optional<std::string>& api_endpoints_variable)
{
    std::vector<std::string> endpoints;
    if (api_endpoints_variable && !api_endpoints_variable->empty()) {
        std::string_view rest = *api_endpoints_variable;
        while (true) {
            const std::size_t comma = rest.find(',');
            // Pieces are trimmed and empty ones dropped: " a , ,b" gives "a" and "b"; a value made
            // only of commas gives an empty list, and no endpoint is asked.
            if (std::string piece = trim(rest.substr(0, comma)); !piece.empty()) {
                endpoints.push_back(std::move(piece));
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        return endpoints;
    }
    for (const std::string_view path : players_api_paths) {
        // The path is appended directly, with no "/" added between.
        endpoints.push_back(website_url + std::string(path));
    }
    return endpoints;
}

namespace {

// The lookup; `answered` becomes true once an endpoint or a page answered with an HTTP status.
std::optional<int> find_count(net::HttpSession& session, const PlayersOnlineRequest& request, bool& answered)
{
    const DebugLines debug(request.debug);
    // What is left of the lookup's time: no value once it has passed. Each request gets the smaller
    // of that and its own deadline.
    const Clock::time_point end = clock_now() + request.lookup_deadline;
    // Recomputed before each source, so a slow source shortens the time left for the rest.
    const auto deadline = [&]() -> std::optional<std::chrono::milliseconds> {
        // Rounded up, so 0.3 ms left still gives 1 ms rather than ending the lookup early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock_now());
        if (left.count() <= 0) {
            debug.print("The lookup's " + std::to_string(request.lookup_deadline.count() / 1000) +
                        " s have passed: no further source is asked");
            return std::nullopt;
        }
        return std::min(left, request.deadline);
    };
    // An explicit force_scrape wins; otherwise only the variable's exact text "1" forces scraping,
    // not "true" or " 1".
    const bool force_scrape = request.force_scrape.value_or(request.force_scrape_variable.value_or("0") == "1");
    if (force_scrape) {
        debug.print("Force scrape mode active (skip API)");
    } else {
        for (const std::string& url : players_api_endpoints(request.website_url, request.api_endpoints_variable)) {
            const auto left = deadline();
            if (!left) {
                return std::nullopt;
            }
            // A std::exception from one source is logged and the next source is tried.
            try {
                if (const auto count = ask_endpoint(session, url, request, *left, debug, answered)) {
                    return count;
                }
            } catch (const std::exception& error) {
                debug.print("Exception calling " + url + ": " + error.what(), url);
            }
        }
    }
    // Pages are tried when every endpoint failed or when scraping was forced.
    for (const std::string_view path : players_page_paths) {
        const std::string page = request.website_url + std::string(path);
        const auto left = deadline();
        if (!left) {
            return std::nullopt;
        }
        try {
            if (const auto count = scrape_page(session, page, request, *left, debug, answered)) {
                return count;
            }
        } catch (const std::exception& error) {
            debug.print("Exception scraping " + page + ": " + error.what(), page);
        }
    }
    // No value both when nothing answered and when no source held a count; answered tells the two
    // apart.
    return std::nullopt;
}

} // namespace

// answered may be null; it is written once, after the whole lookup has finished.
std::optional<int> find_players_online(net::HttpSession& session, const PlayersOnlineRequest& request, bool* answered)
{
    bool any_answer = false;
    const std::optional<int> count = find_count(session, request, any_answer);
    if (answered) {
        *answered = any_answer;
    }
    return count;
}

} // namespace kelmora
