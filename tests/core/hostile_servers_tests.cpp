// Servers that answer as an attacker would: bytes dribbled forever, answers nested beyond reason,
// names that would climb the API's paths, and the API's own rate limits.

#include "github_downloader.h"
#include "launcher_core.h"
#include "play/game_launch.h"
#include "players/players_online.h"
#include "self_update/self_update.h"

#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/github_fixture.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test::ClockGuard;
using test::ConsoleCapture;
using test::EnvGuard;
using test::FixtureServer;
using test::GitHubFixture;
using test::RawServer;
using test::read_file;
using test::TempDir;
using test::write_file;

// Headers, then a byte every 100 ms for as long as the client listens.
RawServer::Handler dribbling()
{
    return RawServer::dribble("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
                              100ms);
}

// Options whose waits for data are far longer than any test: only the deadline can end a request.
GitHubDownloaderOptions patient_downloader()
{
    GitHubDownloaderOptions options = test::fixture_time_outs();
    options.config_timeout = 600s;
    options.release_timeout = 600s;
    options.connectivity_timeout = 600s;
    options.text_deadline = 1s;
    return options;
}

// Deployment settings whose release lookups go to the server's /api/repos/owner/repo.
DeploymentSettings releases_at(const RawServer& server)
{
    DeploymentSettings settings = DeploymentSettings::built_in();
    settings.github_api_url = server.url("/api");
    settings.config_repo_owner = "owner";
    settings.config_repo_name = "repo";
    return settings;
}

// Every small text request of the launcher ends at its total deadline against a server that sends
// one byte at a time, never at the time-out of a single wait (600 s here).
TEST(HostileServers, EverySmallRequestEndsAtItsDeadlineAgainstADribblingServer)
{
    struct Case
    {
        std::string name;
        // Makes the request against the server; returns whether it gave a result.
        std::function<bool(RawServer& server, TempDir& dir)> request;
        // The console line, "{url}" standing for the server's address; empty: none.
        std::string line;
    };
    const std::vector<Case> cases = {
        {"configuration",
         [](RawServer& server, TempDir&) {
             DeploymentSettings settings = DeploymentSettings::built_in();
             GitHubDownloader downloader(settings, patient_downloader());
             downloader.set_config_overrides({"", server.url("/config")});
             return downloader.get_remote_config().has_value();
         },
         "Error fetching remote config: gave up on {url}/config after 1 s in all"},
        {"release by tag",
         [](RawServer& server, TempDir&) {
             const DeploymentSettings settings = releases_at(server);
             return GitHubDownloader(settings, patient_downloader()).get_release_by_tag("v1").has_value();
         },
         "Error fetching release info for tag 'v1': gave up on {url}/api/repos/owner/repo/releases/tags/v1 after 1 s "
         "in all"},
        {"all releases",
         [](RawServer& server, TempDir&) {
             const DeploymentSettings settings = releases_at(server);
             return !GitHubDownloader(settings, patient_downloader()).get_all_releases().empty();
         },
         "Error fetching releases: gave up on {url}/api/repos/owner/repo/releases after 1 s in all"},
        {"connectivity",
         [](RawServer& server, TempDir&) {
             DeploymentSettings settings = DeploymentSettings::built_in();
             settings.github_api_url = server.url("/api");
             return GitHubDownloader(settings, patient_downloader()).check_connectivity();
         },
         ""},
        {"login service",
         [](RawServer& server, TempDir& dir) {
             net::HttpSession session;
             BoostedCreatureRequest request;
             request.login_url = server.url("/login");
             request.kelmora_dir = (dir / "kelmora").string();
             request.timeout = 600s;
             request.deadline = 1s;
             return refresh_boosted_creature_cache(session, request);
         },
         ""},
        {"players online",
         [](RawServer& server, TempDir&) {
             std::string gone;
             {
                 FixtureServer closed;
                 gone = closed.url();
             }
             net::HttpSession session;
             PlayersOnlineRequest request;
             request.website_url = gone; // the pages fail at once: only the endpoint dribbles
             request.api_endpoints_variable = server.url("/api/online");
             request.api_timeout = 600s;
             request.deadline = 1s;
             request.debug = true;
             return find_players_online(session, request).has_value();
         },
         "[players-debug] Exception calling {url}/api/online: gave up on {url}/api/online after 1 s in all"},
        {"launcher update check",
         [](RawServer& server, TempDir&) {
             net::HttpSession session;
             SelfUpdateOptions options;
             options.api_base_url = server.url("/api");
             options.check_timeout = 600s;
             options.check_deadline = 1s;
             SelfUpdater updater(options, session, "2.0.0", true);
             const RemoteConfig config = {{"enable_auto_update", true}, {"launcher_github_username", "someone"}};
             return updater.check(config).has_value();
         },
         "Error checking launcher update: gave up on {url}/api/repos/someone/zididoreradezuv/releases/latest after 1 s "
         "in all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RawServer server(dribbling());
        ConsoleCapture console;
        EXPECT_FALSE(c.request(server, dir));
        std::vector<std::string> lines;
        for (const auto& line : console.lines()) {
            // The players-online lookup's pages fail on a closed port; their lines are not this test's.
            if (line.find("Exception scraping") == std::string::npos) {
                lines.push_back(line);
            }
        }
        std::string expected = c.line;
        for (std::size_t at = expected.find("{url}"); at != std::string::npos; at = expected.find("{url}")) {
            expected.replace(at, 5, server.url());
        }
        EXPECT_EQ(lines, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// An answer of the login service nested 100,000 levels deep once overflowed the stack of the
// one-line cache writer after PLAY. It is refused like any unusable answer: nothing is written and
// the launch goes on.
TEST(HostileServers, ALoginAnswerNestedBeyondTheLimitIsRefusedAndTheLaunchGoesOn)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    FixtureServer server;
    server.on("POST", "/login", [&](const auto&, auto& res) {
        res.set_content(R"({"boostedcreature": "Rat", "creatureraceid": 21, "nested": )" + deep + "}",
                        "application/json");
    });
    TempDir dir;
    EnvGuard env;
    write_file(dir / "config.json", ordered_json{{"login_url", server.url("/login")}}.dump());
    env.unset("LAUNCHER_CONFIG_URL").set("LAUNCHER_CONFIG_PATH", (dir / "config.json").string());
    const fs::path cache = dir / "kelmora" / "client" / "cache" / "boostedcreature.json";
    write_file(cache, "earlier cache");
    CoreOptions options;
    options.deployment = test::fixture_deployment(server);
    options.executable_dir = (dir / "exe").string();
    LauncherCore core((dir / "kelmora").string(), options);

    EXPECT_FALSE(core.refresh_boosted_creature_cache());
    EXPECT_EQ(read_file(cache), "earlier cache");
    // The launch itself goes on to look for the client (none here) after the refused refresh.
    try {
        core.launch_kelmora();
        ADD_FAILURE() << "no client to start, yet the launch did not say so";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), "Could not find client executable. Expected: client/bin/Quillmarsh.exe");
    }
    EXPECT_EQ(server.requests_for("/login").size(), 2u);
}

// An owner, repository or tag of "." or ".." stays a name in the API's paths and the raw
// configuration's: "/releases/tags/.." would otherwise reach "/releases/".
TEST(HostileServers, DotSegmentsInNamesNeverClimbThePath)
{
    GitHubFixture fixture;
    fixture.serve_config(R"({"github_username": "..", "github_repository": ".", "release_tag": ".."})");
    ConsoleCapture console;
    EXPECT_FALSE(fixture.downloader.get_download_info_from_config().has_value());
    fixture.downloader.set_config_overrides({});
    EXPECT_FALSE(fixture.downloader.get_remote_config().has_value());

    std::vector<std::string> targets;
    for (const auto& request : fixture.server.requests()) {
        targets.push_back(request.target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/config", "/api/repos/%2E%2E/%2E/releases/tags/%2E%2E",
                                                 "/raw/%2E%2E/%2E/refs/heads/main/launcher_config.json",
                                                 "/raw/%2E%2E/%2E/refs/heads/main/launcher_config.json"}));
}

// How long an answer asks to be left alone: Retry-After in seconds or as a date, or the reset of
// an exhausted limit; a 429 without either, a minute; never less than a minute nor more than a day.
TEST(HostileServers, RateLimitAnswersSayHowLongToWait)
{
    const Clock::time_point now = Clock::time_point(std::chrono::seconds(1700000000));
    struct Case
    {
        std::string name;
        long status;
        net::Headers headers;
        std::optional<std::chrono::seconds> wait;
    };
    const std::vector<Case> cases = {
        {"429 with Retry-After", 429, {{"Retry-After", "120"}}, 120s},
        {"403 with Retry-After", 403, {{"Retry-After", "3600"}}, 3600s},
        {"Retry-After as a date", 429, {{"Retry-After", "Tue, 14 Nov 2023 22:23:20 GMT"}}, 600s},
        {"exhausted limit", 403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700001800"}}, 1800s},
        {"429 with nothing more", 429, {}, 60s},
        {"too soon", 429, {{"Retry-After", "0"}}, 60s},
        {"reset in the past", 403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1600000000"}}, 60s},
        {"too late", 429, {{"Retry-After", "99999999999"}}, 86400s},
        {"reset too late", 403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "9999999999"}}, 86400s},
        // Times at the ends of what the headers can say: no arithmetic overflows on the way.
        {"a date after 2262", 429, {{"Retry-After", "Fri, 01 Jan 2300 00:00:00 GMT"}}, 86400s},
        {"a date in year 1", 429, {{"Retry-After", "Mon, 01 Jan 0001 00:00:00 GMT"}}, 60s},
        {"reset at the least 64-bit time",
         403,
         {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "-9223372036854775808"}},
         60s},
        {"reset at the greatest 64-bit time",
         403,
         {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "9223372036854775807"}},
         86400s},
        {"403 refused, not limited", 403, {}, std::nullopt},
        {"403 with requests left",
         403,
         {{"X-RateLimit-Remaining", "5"}, {"X-RateLimit-Reset", "1700001800"}},
         std::nullopt},
        {"garbage Retry-After on a 403", 403, {{"Retry-After", "soon"}}, std::nullopt},
        {"404", 404, {{"Retry-After", "120"}}, std::nullopt},
        {"200", 200, {{"Retry-After", "120"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpResponse response;
        response.status = c.status;
        response.headers = c.headers;
        EXPECT_EQ(rate_limit_wait(response, now), c.wait);
    }
}

// After the release API says its limit is reached, release lookups fail at once without asking it
// until the limit resets; the update check's decision carries the wait for the periodic check.
TEST(HostileServers, ARateLimitedReleaseApiIsLeftAloneUntilItResets)
{
    const Clock::time_point now = Clock::time_point(std::chrono::seconds(1700000000));
    std::optional<ClockGuard> clock(std::in_place, now);
    FixtureServer server;
    const std::string tag_path = "/api/repos/owner/repo/releases/tags/v1";
    server.on("GET", tag_path, [](const auto&, auto& res) {
        res.status = 403;
        res.set_header("X-RateLimit-Remaining", "0");
        res.set_header("X-RateLimit-Reset", "1700000600");
        res.set_content(R"({"message": "API rate limit exceeded"})", "application/json");
    });
    TempDir dir;
    EnvGuard env;
    write_file(dir / "config.json", R"({"release_tag": "v1"})");
    env.unset("LAUNCHER_CONFIG_URL").set("LAUNCHER_CONFIG_PATH", (dir / "config.json").string());
    CoreOptions options;
    options.deployment = test::fixture_deployment(server);
    options.executable_dir = (dir / "exe").string();
    LauncherCore core((dir / "kelmora").string(), options);

    ConsoleCapture console;
    const UpdateDecision first = core.decide_update("13.30");
    EXPECT_EQ(first.action, UpdateDecision::Action::failed);
    EXPECT_EQ(first.retry_after, std::optional<std::chrono::seconds>(600s));
    EXPECT_EQ(server.requests_for(tag_path).size(), 1u);

    const UpdateDecision second = core.decide_update("13.30");
    EXPECT_EQ(second.retry_after, std::optional<std::chrono::seconds>(600s));
    EXPECT_EQ(server.requests_for(tag_path).size(), 1u);
    const std::string waiting = ": the GitHub API asked to wait; it is asked again in 600 s";
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "Error fetching release info for tag 'v1': HTTP 403 Forbidden from " + server.url(tag_path),
                  "Error fetching latest release info" + waiting, "Error fetching release info for tag 'v1'" + waiting,
                  "Error fetching latest release info" + waiting}));
    EXPECT_TRUE(server.requests_for("/api/repos/owner/repo/releases/latest").empty());

    // Once the limit has reset, the API is asked again.
    clock.reset();
    clock.emplace(now + 600s);
    EXPECT_FALSE(core.github_downloader().release_api_wait().has_value());
    EXPECT_EQ(core.decide_update("13.30").action, UpdateDecision::Action::failed);
    EXPECT_EQ(server.requests_for(tag_path).size(), 2u);
}

} // namespace
} // namespace kelmora
