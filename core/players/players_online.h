#pragma once

// The players-online lookup: the count from the game server web site's JSON endpoints, else picked
// out of the text of its pages.

#include "net/http_session.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Counts outside 0..max_players_online (1..max_players_online for the heuristic) are passed over.
inline constexpr int max_players_online = 50000;

// The default JSON endpoints, after the web site's base URL, in the order tried.
inline constexpr std::array<std::string_view, 2> players_api_paths = {"/api/online", "/api/status"};
// The keys looked up in an endpoint's JSON object, in this order.
inline constexpr std::array<std::string_view, 4> players_api_keys = {"online", "players_online", "players",
                                                                     "playersOnline"};
// The pages read, after the base URL, in this order.
inline constexpr std::array<std::string_view, 7> players_page_paths = {
    "/?online",
    "/?subtopic=serverinfo",
    "/?subtopic=worlds",
    "/?subtopic=highscores",
    "/?subtopic=latestnews",
    "/index.php",
    "/",
};
// The text patterns, searched case-insensitively in this order; the first group holds the count.
// "\s" in them stands for any Unicode white space (a no-break space too), and the count "\d+" may
// be written with thousands separators ("1,234" or "1.234", groups of three) and reads without.
inline constexpr std::array<std::string_view, 4> players_text_patterns = {
    R"(Players? Online\D+(\d+))",
    R"(Online Players?\D+(\d+))",
    R"((\d+)\s+players? online)",
    R"((\d+)\s+online now)",
};

struct PlayersOnlineRequest
{
    // The web site's base URL: scheme and host, no trailing slash.
    std::string website_url;
    // True skips the JSON endpoints, false uses them; no value leaves it to force_scrape_variable.
    std::optional<bool> force_scrape;
    // PLAYERS_FORCE_SCRAPE as read for this call: exactly "1" skips the endpoints.
    std::optional<std::string> force_scrape_variable;
    // PLAYERS_API_ENDPOINTS as read for this call: when set and not empty, a comma-separated list of
    // full URLs that replaces the default endpoints.
    std::optional<std::string> api_endpoints_variable;
    // Prints the "[players-debug] " lines.
    bool debug = false;
    // Each bounds connecting and every single wait for data of one request.
    std::chrono::milliseconds api_timeout = std::chrono::seconds(5);
    std::chrono::milliseconds page_timeout = std::chrono::seconds(8);
    // Bounds the whole of each request, so a server that keeps sending a byte now and then cannot
    // hold one for long.
    std::chrono::milliseconds deadline = net::small_request_deadline;
    // Bounds the whole lookup, every request together, as the core's clock measures it: no
    // request starts once it has passed, and none runs past it.
    std::chrono::milliseconds lookup_deadline = std::chrono::seconds(60);
    // Larger bodies fail their request (the endpoint or page is passed over) once that many bytes
    // have arrived, so a huge answer never grows memory beyond the cap.
    std::size_t max_api_body = std::size_t{2} << 20;
    std::size_t max_page_body = std::size_t{8} << 20;
};

// The number of players online, or no value when no endpoint or page gives one:
//  1. unless force scraping, the JSON endpoints in order: the first value among the keys (a whole
//     number, a number with a fraction cut to its whole part, or decimal text with optional blanks
//     and sign; booleans are passed over) within 0..50000 is the count;
//  2. then the pages in order: a page that loads (status below 400) is decoded by the charset its
//     Content-Type names (UTF-8 otherwise; ISO-8859-1, windows-1252 and UTF-16 too), bytes that do
//     not decode replaced; the first match of each text pattern in turn gives the count when it lies in
//     0..50000; else every run of up to five digits (longer runs are cut into fives) is read, and
//     the value from 1 to 50000 seen most often, the earliest on a tie, is the count; a page without
//     one passes to the next.
// Fetches are plain GETs, one after another on the calling thread. Raises nothing for a failing
// endpoint or page; with `debug`, prints a "[players-debug] " line for each step. Credentials in a
// URL are replaced by "***" in those lines.
// `answered`, when given, tells whether any endpoint or page answered with an HTTP status at all,
// which tells a web site without a count from one that cannot be reached.
std::optional<int>
find_players_online(net::HttpSession& session, const PlayersOnlineRequest& request, bool* answered = nullptr);

// What the text of one page says about the players online.
struct PageScan
{
    // The page's length in characters once decoded.
    std::size_t length = 0;
    // From 0 to 50000 when a pattern gave it, from 1 to 50000 when the heuristic did; no value when
    // neither found one.
    std::optional<int> count;
    // The index in players_text_patterns of the pattern that gave the count; no value when the
    // heuristic gave it.
    std::optional<std::size_t> pattern;
};

// Reads a page's body as find_players_online does (step 2): decoded by the charset `content_type`
// names, then the text patterns, then the most frequent number. Consumes the body so that its
// memory goes before the patterns run.
PageScan scan_players_page(std::string body, const std::optional<std::string>& content_type);

// The endpoints a call tries: the variable's comma-separated pieces, trimmed, empty ones dropped,
// when it is set and not empty; otherwise the default endpoints under website_url.
std::vector<std::string> players_api_endpoints(const std::string& website_url,
                                               const std::optional<std::string>& api_endpoints_variable);

} // namespace kelmora
