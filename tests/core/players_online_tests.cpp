#include "launcher_core.h"

#include "net/http_session.h"
#include "players_online.h"

#include "base/clock.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/github_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {
namespace {

using test::ConsoleCapture;
using test::EnvGuard;
using test::FixtureServer;
using test::TempDir;

const std::string html = "text/html";
const std::string json_type = "application/json";

// The requests of a lookup that finds nothing on a site answering 404 everywhere, in order.
const std::vector<std::string> every_source = {
    "/api/online",           "/api/status",       "/?online",
    "/?subtopic=serverinfo", "/?subtopic=worlds", "/?subtopic=highscores",
    "/?subtopic=latestnews", "/index.php",        "/",
};
const std::vector<std::string> every_page(every_source.begin() + 2, every_source.end());

struct Answer
{
    int status = 200;
    std::string body;
    std::string content_type = html;
    bool stall = false;
};

// The game server's web site on a fixture server: answers by path and query, 404 for the rest. The
// lookup's environment variables start unset.
struct Site
{
    Site()
    {
        env.unset("PLAYERS_FORCE_SCRAPE").unset("PLAYERS_API_ENDPOINTS").unset("LAUNCHER_DEBUG_PLAYERS");
        for (const std::string path : {"/", "/index.php", "/api/online", "/api/status"}) {
            listen(path);
        }
    }

    // Answers GET `target` (path and query as sent).
    Site& answer(const std::string& target, Answer answer)
    {
        listen(target.substr(0, target.find('?')));
        std::lock_guard lock(mutex);
        answers[target] = std::move(answer);
        return *this;
    }
    Site& page(const std::string& target, std::string body) { return answer(target, {200, std::move(body)}); }
    Site& api(const std::string& target, std::string body) { return answer(target, {200, std::move(body), json_type}); }

    // A core whose web site is this one; LAUNCHER_DEBUG_PLAYERS "1" when `debug`.
    std::unique_ptr<LauncherCore> core(bool debug = true)
    {
        env.set("LAUNCHER_DEBUG_PLAYERS", debug ? "1" : "0");
        CoreOptions options;
        options.deployment = test::fixture_deployment(server);
        options.deployment.game_website_url = server.url();
        options.executable_dir = (dir / "exe").string();
        options.services.players_api_timeout = api_timeout;
        options.services.players_page_timeout = page_timeout;
        return std::make_unique<LauncherCore>((dir / "kelmora").string(), options);
    }

    // The targets requested so far, in order.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) {
            seen.push_back(request.target);
        }
        return seen;
    }

    std::string url(const std::string& target) const { return server.url(target); }

    void listen(const std::string& path)
    {
        server.on("GET", path, [this](const httplib::Request& request, httplib::Response& response) {
            Answer found{404, "not here", "text/plain"};
            {
                std::lock_guard lock(mutex);
                if (const auto it = answers.find(request.target); it != answers.end()) {
                    found = it->second;
                }
            }
            if (found.stall) {
                server.stall();
                return;
            }
            response.status = found.status;
            response.set_content(found.body, found.content_type);
        });
    }

    TempDir dir;
    FixtureServer server;
    EnvGuard env;
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    // Long enough for any answer on a busy machine; the test of a stalling site shortens them.
    std::chrono::milliseconds api_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds page_timeout = std::chrono::seconds(60);
};

// The lookup's debug lines among what was printed, without their prefix.
std::vector<std::string> debug_lines(const ConsoleCapture& console)
{
    const std::string prefix = "[players-debug] ";
    std::vector<std::string> lines;
    for (const auto& line : console.lines()) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

// Characters in valid UTF-8 text.
std::size_t utf8_length(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text as UTF-16 bytes (ASCII and the Basic Multilingual Plane), little- or big-endian.
std::string utf16(const std::u16string& text, bool little_endian)
{
    std::string bytes;
    for (const char16_t unit : text) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// What an endpoint's answer gives. Each case runs with debugging on and off: the result and the
// requests are the same, and only with debugging on does a line appear.
TEST(PlayersOnline, JsonEndpointAnswers)
{
    struct Case
    {
        std::string name;
        Answer online;                  // /api/online
        std::optional<Answer> status;   // /api/status; 404 when not given
        std::optional<int> expected;    // from the endpoints; else the page's 3
        std::vector<std::string> lines; // with debugging on; a trailing "..." matches a prefix
        std::size_t endpoint_requests = 2;
    };
    const auto json = [](std::string body, int status = 200) { return Answer{status, std::move(body), json_type}; };
    const std::string fallback_status = R"({"online": 77})";
    const std::vector<Case> cases = {
        {"text holding a number", json(R"({"online": "42"})"), {}, 42, {"API {online} key 'online'=42"}, 1},
        {"out of range, then the next key",
         json(R"({"online": 70000, "players": 120})"),
         {},
         120,
         {"API {online} key 'players'=120"},
         1},
        {"404, then the second endpoint's zero",
         json("gone", 404),
         json(R"({"players_online": 0})"),
         0,
         {"API {online} -> HTTP 404", "API {status} key 'players_online'=0"}},
        {"500",
         json(R"({"online": 5})", 500),
         {},
         std::nullopt,
         {"API {online} -> HTTP 500", "API {status} -> HTTP 404"}},
        {"keys in their order",
         json(R"({"playersOnline": 5, "players": 6, "players_online": 7, "online": 8})"),
         {},
         8,
         {"API {online} key 'online'=8"},
         1},
        {"players before playersOnline",
         json(R"({"playersOnline": 5, "players": 6})"),
         {},
         6,
         {"API {online} key 'players'=6"},
         1},
        {"fraction cut", json(R"({"online": 12.9})"), {}, 12, {"API {online} key 'online'=12"}, 1},
        {"text with blanks and sign", json(R"({"online": " +17 \n"})"), {}, 17, {"API {online} key 'online'=17"}, 1},
        {"bounds",
         json(R"({"online": 50001, "players_online": -1, "players": 50000})"),
         {},
         50000,
         {"API {online} key 'players'=50000"},
         1},
        {"unreadable values passed over",
         json(R"({"online": null, "players_online": [1], "players": {"n": 1}, "playersOnline": true})"),
         json(R"({"online": "4 2", "players_online": "42.0", "players": "0x2a", "playersOnline": "-0"})"),
         0,
         {"API {status} key 'playersOnline'=0"}},
        {"no key", json(R"({"count": 9})"), json(fallback_status), 77, {"API {status} key 'online'=77"}},
        {"an array", json(R"([{"online": 5}])"), json(fallback_status), 77, {"API {status} key 'online'=77"}},
        {"a string", json(R"("42")"), json(fallback_status), 77, {"API {status} key 'online'=77"}},
        {"a bare number",
         json("42"),
         json(fallback_status),
         77,
         {"Exception calling {online}: the answer is a JSON number, not an object", "API {status} key 'online'=77"}},
        {"null",
         json("null"),
         json(fallback_status),
         77,
         {"Exception calling {online}: the answer is a JSON null, not an object", "API {status} key 'online'=77"}},
        {"HTML",
         Answer{200, "<html>Players Online: 9</html>"},
         json(fallback_status),
         77,
         {"Exception calling {online}: the answer could not be read as JSON: ...", "API {status} key 'online'=77"}},
        {"invalid UTF-8",
         json("{\"online\": 5, \"name\": \"\xff\xfe\"}"),
         json(fallback_status),
         77,
         {"Exception calling {online}: the answer could not be read as JSON: ...", "API {status} key 'online'=77"}},
        {"nested too deep",
         json(std::string(100000, '[') + std::string(100000, ']')),
         json(fallback_status),
         77,
         {"Exception calling {online}: the answer could not be read as JSON: ...", "API {status} key 'online'=77"}},
        {"larger than 2 MiB",
         json(R"({"online": 5, "pad": ")" + std::string(3 << 20, 'x') + "\"}"),
         json(fallback_status),
         77,
         {"Exception calling {online}: the response body from {online} is larger than 2097152 bytes",
          "API {status} key 'online'=77"}},
    };
    for (const auto& c : cases) {
        for (const bool debug : {true, false}) {
            SCOPED_TRACE(c.name + (debug ? " (debug on)" : " (debug off)"));
            Site site;
            site.answer("/api/online", c.online).page("/?online", "<p>Players Online: 3</p>");
            if (c.status) {
                site.answer("/api/status", *c.status);
            }
            auto core = site.core(debug);
            ConsoleCapture console;

            EXPECT_EQ(core->get_players_online(), c.expected ? c.expected : std::optional<int>(3));

            const std::vector<std::string> endpoints(every_source.begin(),
                                                     every_source.begin() + static_cast<long>(c.endpoint_requests));
            auto targets = site.targets();
            EXPECT_EQ(std::vector<std::string>(targets.begin(),
                                               targets.begin() +
                                                   static_cast<long>(std::min(targets.size(), endpoints.size()))),
                      endpoints);
            EXPECT_EQ(targets.size(), endpoints.size() + (c.expected ? 0 : 1));
            const auto lines = debug_lines(console);
            if (!debug) {
                EXPECT_TRUE(lines.empty());
                continue;
            }
            std::vector<std::string> expected;
            for (std::string line : c.lines) {
                for (const auto& [name, target] : {std::pair{"{online}", "/api/online"}, {"{status}", "/api/status"}}) {
                    for (auto at = line.find(name); at != std::string::npos; at = line.find(name)) {
                        line.replace(at, std::string(name).size(), site.url(target));
                    }
                }
                expected.push_back(line);
            }
            if (!c.expected) {
                expected.push_back("Scrape " + site.url("/?online") + " status=200 length=24");
                expected.push_back("Pattern 'Players? Online\\D+(\\d+)' matched 3 on " + site.url("/?online"));
            }
            ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::string& want = expected[i];
                if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
                    EXPECT_TRUE(starts_with(lines[i], want.substr(0, want.size() - 3))) << lines[i];
                } else {
                    EXPECT_EQ(lines[i], want);
                }
            }
        }
    }
}

// PLAYERS_API_ENDPOINTS replaces the default endpoints: pieces trimmed, empty ones dropped, and a
// value of only commas and blanks tries none. Credentials in a URL never reach the console.
TEST(PlayersOnline, EndpointListFromTheEnvironment)
{
    Site site;
    site.api("/custom/a", R"({"online": "x"})")
        .api("/custom/b", R"({"players": 31})")
        .api("/api/online", R"({"online": 1})")
        .page("/?online", "<p>Players Online: 3</p>");
    const std::string a = site.url("/custom/a");
    const std::string b = site.url("/custom/b");
    const std::string with_password = "http://user:secret@127.0.0.1:" + std::to_string(site.server.port()) + "/nothing";
    struct Case
    {
        std::optional<std::string> variable;
        int expected;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 1, {"/api/online"}},
        {"", 1, {"/api/online"}},
        {" , ", 3, {"/?online"}},
        {",,\t,", 3, {"/?online"}},
        {" " + a + " ,, " + b + " ,", 31, {"/custom/a", "/custom/b"}},
        {"file:///etc/passwd," + with_password + "," + b, 31, {"/nothing", "/custom/b"}},
    };
    auto core = site.core();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        site.env.set("PLAYERS_API_ENDPOINTS", c.variable);
        const std::size_t before = site.targets().size();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(), c.expected);

        const auto targets = site.targets();
        EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<long>(before), targets.end()), c.targets);
        for (const auto& line : debug_lines(console)) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
        if (c.variable && starts_with(*c.variable, "file:")) {
            const auto lines = debug_lines(console);
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0], "Exception calling file:///etc/passwd: refused file:///etc/passwd: only http and "
                                "https URLs are allowed");
            EXPECT_EQ(lines[1],
                      "API http://***@127.0.0.1:" + std::to_string(site.server.port()) + "/nothing -> HTTP 404");
        }
    }
}

// The argument decides; without one, PLAYERS_FORCE_SCRAPE exactly "1" skips the endpoints. Both
// variables are read at every call of the same core.
TEST(PlayersOnline, ForceScrape)
{
    Site site;
    site.api("/api/online", R"({"online": 42})").page("/?online", "Online Players: 7");
    struct Case
    {
        std::optional<bool> argument;
        std::optional<std::string> variable;
        bool skips_endpoints;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false}, {std::nullopt, "1", true},   {std::nullopt, "0", false},
        {std::nullopt, "true", false},       {std::nullopt, " 1", false}, {false, "1", false},
        {true, std::nullopt, true},          {true, "0", true},
    };
    auto core = site.core();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.argument ? (*c.argument ? "true" : "false") : "none") + ", variable " +
                     c.variable.value_or("(unset)"));
        site.env.set("PLAYERS_FORCE_SCRAPE", c.variable);
        const std::size_t before = site.targets().size();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(c.argument), c.skips_endpoints ? 7 : 42);

        EXPECT_EQ(site.targets().at(before), c.skips_endpoints ? "/?online" : "/api/online");
        const auto lines = debug_lines(console);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front() == "Force scrape mode active (skip API)", c.skips_endpoints);
    }
}

// The four patterns in their order, case-insensitively, each for its first match only.
TEST(PlayersOnline, TextPatterns)
{
    const std::string players_online = R"(Players? Online\D+(\d+))";
    const std::string online_players = R"(Online Players?\D+(\d+))";
    const std::string n_players_online = R"((\d+)\s+players? online)";
    const std::string n_online_now = R"((\d+)\s+online now)";
    struct Case
    {
        std::string text;
        int expected;
        std::string pattern; // empty: the heuristic decided
    };
    const std::vector<Case> cases = {
        {"<b>Players Online: 57</b> since 2009", 57, players_online},
        {"Players Online: 99999 ... and 12 players online", 12, n_players_online},
        {"PLAYER ONLINE:\n\n  31 today", 31, players_online},
        {"players online" + std::string(100000, '.') + "9", 9, players_online},
        {"Online Players - 23", 23, online_players},
        {"Currently 0 players online", 0, n_players_online},
        {"Players Online: 00042", 42, players_online},
        // Thousands separators, in groups of three; anything else ends the number.
        {"Players Online: 1,234", 1234, players_online},
        {"Players Online: 12.345 today", 12345, players_online},
        {"Players Online: 1,23", 1, players_online},
        // Unicode white space: a no-break space, an em space, a line separator.
        {"12\u00A0players online", 12, n_players_online},
        {"7\u2003\u2028online now", 7, n_online_now},
        {"5\t\r\nONLINE NOW", 5, n_online_now},
        // The first match of the fourth pattern is out of range and a later one is never tried.
        {"1234567 online now, 77 online now", 12345, ""},
        {"Players Online57 and 8 players  online", 57, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Site site;
        site.page("/?online", c.text);
        auto core = site.core();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(true), c.expected);

        const auto lines = debug_lines(console);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1],
                  "Scrape " + site.url("/?online") + " status=200 length=" + std::to_string(utf8_length(c.text)));
        EXPECT_EQ(lines[2], c.pattern.empty()
                                ? "Heuristic chose " + std::to_string(c.expected) + " on " + site.url("/?online")
                                : "Pattern '" + c.pattern + "' matched " + std::to_string(c.expected) + " on " +
                                      site.url("/?online"));
        EXPECT_EQ(site.targets(), std::vector<std::string>{"/?online"});
    }
}

// Without a pattern match: the most frequent number from 1 to 50000 among the runs of up to five
// digits, the earliest on a tie; a page without one passes to the next.
TEST(PlayersOnline, FrequencyHeuristic)
{
    struct Case
    {
        std::string text;
        std::optional<int> expected; // no value: the next page's 4 decides
    };
    const std::vector<Case> cases = {
        {"<p>2024, 15, 7, 15, 7</p>", 15},
        {"only 0 and 123456", 12345},
        {"7 8 8 7", 7},
        {"00012 and 12, 3", 12},
        {"50001 50001 3", 3},
        {"1234567890123", 12345},
        {"no numbers at all", std::nullopt},
        {"0, 000000, 99999 and 50001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Site site;
        site.page("/?online", c.text).page("/?subtopic=serverinfo", "4");
        auto core = site.core();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(true), c.expected.value_or(4));

        const auto lines = debug_lines(console);
        ASSERT_GE(lines.size(), 3u);
        if (c.expected) {
            EXPECT_EQ(lines.back(), "Heuristic chose " + std::to_string(*c.expected) + " on " + site.url("/?online"));
            EXPECT_EQ(site.targets().size(), 1u);
        } else {
            EXPECT_EQ(lines[1],
                      "Scrape " + site.url("/?online") + " status=200 length=" + std::to_string(c.text.size()));
            EXPECT_EQ(lines.back(), "Heuristic chose 4 on " + site.url("/?subtopic=serverinfo"));
            EXPECT_EQ(site.targets(), (std::vector<std::string>{"/?online", "/?subtopic=serverinfo"}));
        }
    }
}

// The pages in their order; a failed status passes to the next page without a line. Every fetch
// failing gives no value after 9 plain GETs without the launcher's own headers.
TEST(PlayersOnline, PagesInOrderAndEveryFetchFailing)
{
    {
        Site site;
        site.answer("/?online", {500, "Players Online: 5"}).page("/", "Players Online: 6");
        auto core = site.core();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(), 6);

        EXPECT_EQ(site.targets(), every_source);
        EXPECT_EQ(debug_lines(console), (std::vector<std::string>{
                                            "API " + site.url("/api/online") + " -> HTTP 404",
                                            "API " + site.url("/api/status") + " -> HTTP 404",
                                            "Scrape " + site.url("/") + " status=200 length=17",
                                            "Pattern 'Players? Online\\D+(\\d+)' matched 6 on " + site.url("/"),
                                        }));
    }
    {
        Site site;
        auto core = site.core();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(), std::nullopt);

        EXPECT_EQ(site.targets(), every_source);
        for (const auto& request : site.server.requests()) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.header("User-Agent"), net::HttpSession::default_user_agent());
            EXPECT_EQ(request.header("Accept"), "*/*");
            EXPECT_TRUE(request.body.empty());
        }
        EXPECT_EQ(debug_lines(console).size(), 2u);
    }
    {
        // Nothing listens: every source fails with a line of its own.
        Site site;
        site.env.set("KELMORA_GAME_WEBSITE_URL", "http://127.0.0.1:1").set("LAUNCHER_DEBUG_PLAYERS", "1");
        LauncherCore core((site.dir / "kelmora").string(), [&] {
            CoreOptions options;
            options.executable_dir = (site.dir / "exe").string();
            options.services.players_api_timeout = std::chrono::seconds(60);
            options.services.players_page_timeout = std::chrono::seconds(60);
            return options;
        }());
        ConsoleCapture console;

        EXPECT_EQ(core.get_players_online(), std::nullopt);

        const auto lines = debug_lines(console);
        ASSERT_EQ(lines.size(), 9u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string url = "http://127.0.0.1:1" + every_source[i];
            EXPECT_TRUE(starts_with(lines[i], (i < 2 ? "Exception calling " : "Exception scraping ") + url + ": "))
                << lines[i];
        }
    }
}

// Page text is decoded by the charset the response names, UTF-8 otherwise, bytes that do not decode
// replaced; the length is counted in characters.
TEST(PlayersOnline, PageCharsets)
{
    struct Case
    {
        std::string content_type;
        std::string body;
        std::size_t length;
        int expected;
    };
    const std::vector<Case> cases = {
        // Each of these would read differently as UTF-8: "\xC3\xA9" is one character there, two here.
        {"text/html; charset=ISO-8859-1", "Spieler \xC3\xA9\xC4: 57 players online", 30, 57},
        {"text/html;charset=\"latin1\"", "\xB2\xB3 12 PLAYERS ONLINE \xC3\xBF", 23, 12},
        {"text/html; charset=Windows-1252", "\xE2\x80\x9CPlayers Online\xE2\x80\x9D 64 \x81", 25, 64},
        {"text/html; charset=utf-8", "Jogadores \xC3\xB1 \xE2\x80\xA6 Online Players: 33", 32, 33},
        {"text/html", "\xFF\xFE Players Online: 5 \xC3", 22, 5},
        {"text/html; charset=shift_jis", "\x82\xA0 8 online now", 15, 8},
        {"text/html; charset=windows-1252", "9\xA0players online", 16, 9},
        // UTF-16: the byte-order mark decides and is no character; without one, little-endian.
        {"text/html; charset=UTF-16", "\xFF\xFE" + utf16(u"Players Online: 42 \u00E9", true), 20, 42},
        {"text/html; charset=utf-16", "\xFE\xFF" + utf16(u"43\u00A0players online", false), 17, 43},
        {"text/html; charset=utf-16", utf16(u"Online Players: 44", true), 18, 44},
        {"text/html; charset=UTF-16BE", utf16(u"\u20AC 45 online now \xD800", false), 17, 45},
        {"text/html; charset=utf-16le", utf16(u"46 online now", true) + "\x01", 14, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        Site site;
        site.answer("/?online", {200, c.body, c.content_type});
        auto core = site.core();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(true), c.expected);

        const auto lines = debug_lines(console);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "Scrape " + site.url("/?online") + " status=200 length=" + std::to_string(c.length));
    }
}

// Pages that are too large or hostile to the patterns give no count and the next page decides.
TEST(PlayersOnline, HugeAndHostilePages)
{
    struct Case
    {
        std::string name;
        std::string body;
        std::string line; // the line for the first page after "Force scrape ..."
    };
    using namespace std::string_literals;
    std::string many_words;
    for (int i = 0; i < 200000; ++i) {
        many_words += "Players Online online now players ";
    }
    const std::vector<Case> cases = {
        {"20 MB without a number", std::string(std::size_t{20'000'000}, 'x'),
         "Exception scraping {page}: the response body from {page} is larger than 8388608 bytes"},
        {"the words without a number", many_words,
         "Scrape {page} status=200 length=" + std::to_string(many_words.size())},
        {"a pattern's start then 7 MB", "Players Online" + std::string(std::size_t{7'000'000}, '\n') + "Online Players",
         "Scrape {page} status=200 length=7000028"},
        {"NUL bytes", "\0\0\0 players \0"s, "Scrape {page} status=200 length=13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.page("/?online", c.body).page("/?subtopic=serverinfo", "Players Online: 4");
        auto core = site.core();
        ConsoleCapture console;

        EXPECT_EQ(core->get_players_online(true), 4);

        const auto lines = debug_lines(console);
        ASSERT_EQ(lines.size(), 4u);
        std::string expected = c.line;
        for (auto at = expected.find("{page}"); at != std::string::npos; at = expected.find("{page}")) {
            expected.replace(at, 6, site.url("/?online"));
        }
        EXPECT_EQ(lines[1], expected);
        EXPECT_EQ(site.targets(), (std::vector<std::string>{"/?online", "/?subtopic=serverinfo"}));
    }
}

// Silent endpoints and silent pages end at their own time-outs (5 s and 8 s by default) and the next
// source is asked. Every source asked under a short time-out stays silent: an answer never has to
// arrive within one second, which a busy machine cannot promise (the sources that answer have the
// long defaults of the fixture).
TEST(PlayersOnline, SilentSourcesEndAtTheirTimeOuts)
{
    EXPECT_EQ(ServiceOptions{}.players_api_timeout, std::chrono::seconds(5));
    EXPECT_EQ(ServiceOptions{}.players_page_timeout, std::chrono::seconds(8));
    Answer silent;
    silent.stall = true;
    // The lookup's time-out lines name these sources, in this order, each after 1 s.
    const auto expect_timed_out = [](const Site& site, const ConsoleCapture& console, const std::string& what,
                                     const auto& paths) {
        std::vector<std::string> lines = debug_lines(console);
        std::erase_if(lines,
                      [](const std::string& line) { return line.find(": timed out after ") == std::string::npos; });
        ASSERT_EQ(lines.size(), paths.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(starts_with(lines[i], what + " " + site.url(std::string(paths[i])) + ": timed out after 1 s"))
                << lines[i];
        }
    };
    {
        SCOPED_TRACE("the API's endpoints, then a page that answers");
        Site site;
        site.api_timeout = std::chrono::seconds(1);
        site.answer("/api/online", silent).answer("/api/status", silent).page("/?online", "Players Online: 8");
        auto core = site.core();
        ConsoleCapture console;
        EXPECT_EQ(core->get_players_online(), 8);
        expect_timed_out(site, console, "Exception calling", players_api_paths);
    }
    {
        SCOPED_TRACE("every page, after endpoints that answer");
        Site site;
        site.page_timeout = std::chrono::seconds(1);
        for (const std::string_view path : players_page_paths) {
            site.answer(std::string(path), silent);
        }
        auto core = site.core();
        ConsoleCapture console;
        EXPECT_EQ(core->get_players_online(), std::nullopt);
        expect_timed_out(site, console, "Exception scraping", players_page_paths);
    }
}

// The whole lookup has 60 s as the core's clock measures them, however slowly each source answers:
// here every answer takes 30 s of that clock, so the second source is the last one asked. (Each
// request may take what is left of the 60 s in real time too, never less than 30 s here.)
TEST(PlayersOnline, TheWholeLookupEndsAtItsDeadline)
{
    Site site;
    std::mutex clock_mutex;
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1700000000));
    set_clock_for_testing([&] {
        std::lock_guard lock(clock_mutex);
        return now;
    });
    for (const std::string path : {"/", "/index.php", "/api/online", "/api/status"}) {
        site.server.on("GET", path, [&](const httplib::Request&, httplib::Response& response) {
            {
                std::lock_guard lock(clock_mutex);
                now += std::chrono::seconds(30);
            }
            response.status = 404;
        });
    }
    PlayersOnlineRequest request;
    request.website_url = site.server.url();
    request.debug = true;
    net::HttpSession session;
    ConsoleCapture console;
    const std::optional<int> count = find_players_online(session, request);
    set_clock_for_testing({});

    EXPECT_EQ(count, std::nullopt);
    EXPECT_EQ(site.targets(), (std::vector<std::string>{"/api/online", "/api/status"}));
    const auto lines = debug_lines(console);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "The lookup's 60 s have passed: no further source is asked");
}

} // namespace
} // namespace kelmora
