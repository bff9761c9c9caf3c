/*
 * Drives GitHubDownloader::get_remote_config against a local fixture server and checks which
 * source answers, which JSON object comes back, which console lines appear and which server paths
 * are requested. Most tests are table-driven and build a fresh GitHubFixture for each case. Each
 * case sets overrides or server handlers, captures the console around the call and compares the
 * compact dump of the optional result with the expected text. The sources are tried in this order:
 * an override file, then an override URL, then the repository's configuration path. A redirect
 * found in a repository configuration moves later fetches and release lookups. The last test goes
 * through LauncherCore, whose cache keeps only the first successful fetch unless a refresh is
 * forced.
 */
#include "github_downloader.h"
#include "launcher_core.h"

#include "support/console_capture.h"
#include "support/github_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using nlohmann::ordered_json;
using test::ConsoleCapture;
using test::GitHubFixture;
using test::TempDir;
using test::write_file;

// Key of the nested settings object that may carry github_username and github_repository. Its
// leading bytes are UTF-8 and take part in every comparison, since the redirect rows build their
// JSON with this whole string and the error check matches it.
const std::string section = "\xF0\x9F\x93\x81 GITHUB DOWNLOAD SETTINGS";

TEST(RemoteConfig, SourcesTakeTheirTurnsInOrder)
{
    TempDir dir;
    // Leading CR LF and spaces around the object show that surrounding whitespace still lets an
    // override file parse as JSON.
    write_file(dir / "override.json", "\r\n  {\"from\": \"file\"}\r\n");
    write_file(dir / "empty.txt", "");
    // Three line endings in one file: CR alone, CR LF, and none at the end. Each must yield its
    // own key.
    write_file(dir / "lines.txt", "a=1\rb=2\r\nc=3");
    // A path that exists but is a folder, not a regular file, which the folder case uses as its
    // override.
    std::filesystem::create_directories(dir / "folder");

    // One row per arrangement of sources. An empty path or URL means no override of that kind. The
    // requested field lists the server paths expected in arrival order, and it is empty when a
    // file answered without any HTTP request.
    struct Case
    {
        std::string name;
        std::optional<std::string> path;
        std::optional<std::string> url_path; // on the fixture server
        std::optional<std::string> result;   // compact JSON; no value: failure
        std::vector<std::string> lines;
        std::vector<std::string> requested;
    };
    // The repository's configuration path on the fixture server. It is the fallback when neither
    // override answers.
    const std::string repo_file = GitHubFixture::config_path();
    // A missing override file falls through silently to the URL or the repository. An empty file
    // yields an empty object without touching the network. A folder stops with a parse error
    // before the URL is tried. A failed URL is final and does not fall back to the repository.
    const std::vector<Case> cases = {
        {"repository", std::nullopt, std::nullopt, R"({"from":"repository"})", {}, {repo_file}},
        {"file before URL", (dir / "override.json").string(), "/url", R"({"from":"file"})", {}, {}},
        {"missing file: URL, silently", (dir / "nothing.json").string(), "/url", R"({"from":"url"})", {}, {"/url"}},
        {"missing file: repository",
         (dir / "nothing.json").string(),
         std::nullopt,
         R"({"from":"repository"})",
         {},
         {repo_file}},
        {"empty file", (dir / "empty.txt").string(), "/url", "{}", {}, {}},
        {"file lines end in LF, CR LF or CR",
         (dir / "lines.txt").string(),
         std::nullopt,
         R"({"a":"1","b":"2","c":"3"})",
         {},
         {}},
        {"folder",
         (dir / "folder").string(),
         "/url",
         std::nullopt,
         {"Error parsing remote config: " + (dir / "folder").string() + " is a folder, not a file"},
         {}},
        {"failed URL is final",
         std::nullopt,
         "/missing",
         std::nullopt,
         {"Error fetching remote config: HTTP 404 Not Found from URL/missing"},
         {"/missing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per row keeps request logs and overrides from leaking between cases.
        GitHubFixture fixture;
        fixture.server.serve(repo_file, R"({"from": "repository"})", "application/json");
        fixture.server.serve("/url", R"({"from": "url"})", "application/json");
        // The override pair is a path and a URL, and an empty string switches that override off.
        // So c.url_path becomes a full server address only when the row sets one.
        fixture.downloader.set_config_overrides(
            {c.path.value_or(""), c.url_path ? fixture.server.url(*c.url_path) : std::string()});
        // Capture starts just before the call, so only lines printed by get_remote_config are
        // compared.
        ConsoleCapture console;
        const auto config = fixture.downloader.get_remote_config();

        // An ASSERT failure ends the whole test, so the dereference below runs only when both
        // sides hold a value.
        ASSERT_EQ(config.has_value(), c.result.has_value());
        if (config) {
            EXPECT_EQ(config->dump(), *c.result);
        }
        // Expected lines write the server's base address as URL, because the address is only known
        // once the fixture runs. Only the three letters are replaced and the slash is kept, so
        // "URL/missing" becomes the base address followed by "/missing".
        std::vector<std::string> lines = c.lines;
        for (auto& line : lines) {
            if (const auto at = line.find("URL/"); at != std::string::npos) {
                line.replace(at, 3, fixture.server.url());
            }
        }
        EXPECT_EQ(console.lines(), lines);
        // Paths are compared in arrival order. The folder row expects none, which shows the URL
        // was never tried after the parse error.
        std::vector<std::string> requested;
        for (const auto& request : fixture.server.requests()) {
            requested.push_back(request.path);
        }
        EXPECT_EQ(requested, c.requested);
    }
}

TEST(RemoteConfig, AnOverrideUrlThatIsNotHttpIsRefusedWithoutReadingIt)
{
    TempDir dir;
    write_file(dir / "config.json", R"({"download_link": "https://h/a.zip"})");
    const std::string url = "file://" + (dir / "config.json").string();
    GitHubFixture fixture;
    fixture.downloader.set_config_overrides({"", url});
    ConsoleCapture console;
    EXPECT_FALSE(fixture.downloader.get_remote_config());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Error fetching remote config: refused " + url +
                                                        ": only http and https URLs are allowed"});
    // The fixture server saw no request, so the refusal happens before any fetch.
    EXPECT_TRUE(fixture.server.requests().empty());
}

TEST(RemoteConfig, RepositoryAttemptsStopAtTheFirstAnswer)
{
    struct Case
    {
        std::string name;
        // Handlers for successive requests to the repository configuration path, indexed by
        // arrival. at() throws if more requests arrive than the row provides.
        std::vector<std::function<void(test::FixtureServer&, httplib::Response&)>> answers;
        std::optional<std::string> result;
        std::size_t requests;
    };
    // Holds the response open through the server, so the downloader's config_timeout expires on
    // this attempt.
    const auto stall = [](test::FixtureServer& server, httplib::Response&) { server.stall(); };
    // Builds a handler that answers with a captured copy of body as plain text.
    const auto answer = [](std::string body) {
        return [body](test::FixtureServer&, httplib::Response& res) { res.set_content(body, "text/plain"); };
    };
    const auto missing = [](test::FixtureServer&, httplib::Response& res) { res.status = 404; };
    // A blank body ends the walk after one request with no result. An HTTP failure or a timeout
    // instead moves on to the second attempt.
    const std::vector<Case> cases = {
        {"first times out, second answers", {stall, answer("version=2")}, R"({"version":"2"})", 2},
        {"first fails, second answers", {missing, answer(R"({"a":1})")}, R"({"a":1})", 2},
        {"blank first answer ends the walk", {answer(" \r\n\t"), answer("version=2")}, std::nullopt, 1},
        {"both fail", {missing, missing}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stalled first attempt has to end before the second; five seconds leave the second
        // answer time on a busy machine.
        GitHubDownloaderOptions options = test::fixture_time_outs();
        options.config_timeout = std::chrono::seconds(5);
        GitHubFixture fixture(options);
        std::atomic<std::size_t> calls{0};
        fixture.server.on("GET", GitHubFixture::config_path(),
                          [&](const auto&, auto& res) { c.answers.at(calls++)(fixture.server, res); });
        ConsoleCapture console;
        const auto config = fixture.downloader.get_remote_config();
        ASSERT_EQ(config.has_value(), c.result.has_value());
        if (config) {
            EXPECT_EQ(config->dump(), *c.result);
            // A success prints nothing, even when an earlier attempt timed out or failed.
            EXPECT_TRUE(console.lines().empty());
        } else {
            // Both failing endings, the blank answer included, report the same single line.
            EXPECT_EQ(console.lines(),
                      std::vector<std::string>{"Error fetching remote config: Could not fetch config from any URL"});
        }
        // The request count tells whether the second attempt was made.
        EXPECT_EQ(fixture.server.requests().size(), c.requests);
    }
}

TEST(RemoteConfig, ParsesJsonObjectsAndTheLineFormat)
{
    struct Case
    {
        std::string name;
        std::string text;
        std::optional<std::string> result; // compact JSON
        std::string line;                  // the console line of a failure
    };
    // Builds 600 nested empty arrays, deeper than the 512 levels the expected error names.
    std::string deep;
    for (int i = 0; i < 600; ++i) {
        deep = "[" + deep + "]";
    }
    // The line format splits at the first '=' only and keeps an empty key and empty values. It
    // treats '#' lines as ordinary keys, drops lines without '=', and keeps quotes. A later
    // duplicate key replaces the value but keeps the key's first position. Every value becomes a
    // string. A byte-order mark or a comment makes the text fail as JSON, so the line format
    // applies, and the mark then stays inside the key.
    const std::vector<Case> cases = {
        {"JSON values stay as parsed", R"({"version": 1.5, "flag": true, "list": ["a"], "none": null})",
         R"({"version":1.5,"flag":true,"list":["a"],"none":null})", ""},
        {"line format",
         "version = 1.0\r\n"
         "download_link=https://h/x.zip?a=b=c\n"
         "=under the empty key\n"
         "trailing=\n"
         "# comment=not one\n"
         "[heading]\n"
         "quoted=\"q\"\n"
         "version=2.0\n",
         R"({"version":"2.0","download_link":"https://h/x.zip?a=b=c","":"under the empty key","trailing":"",)"
         R"("# comment":"not one","quoted":"\"q\""})",
         ""},
        {"no line with =", "just words\n{not json", "{}", ""},
        {"byte-order mark: line format", "\xEF\xBB\xBF{\"a\": \"x=y\"}",
         "{\"\xEF\xBB\xBF{\\\"a\\\": \\\"x\":\"y\\\"}\"}", ""},
        {"JSON comments are not JSON", "// a\n{\"a\": 1}", "{}", ""},
        {"unclosed brackets are not JSON", std::string(1000, '['), "{}", ""},
        {"array", "[1, 2]", std::nullopt,
         "Error parsing remote config: the configuration is JSON but not an object: its top level is array"},
        {"number", "42", std::nullopt,
         "Error parsing remote config: the configuration is JSON but not an object: its top level is number"},
        {"true", "true", std::nullopt,
         "Error parsing remote config: the configuration is JSON but not an object: its top level is boolean"},
        {"not UTF-8", "version=\xFF\xFE", std::nullopt,
         "Error parsing remote config: the configuration is not valid UTF-8 text"},
        {"nested too deep", deep, std::nullopt,
         "Error parsing remote config: the JSON is nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitHubFixture fixture;
        fixture.serve_config(c.text, "text/plain");
        ConsoleCapture console;
        const auto config = fixture.downloader.get_remote_config();
        ASSERT_EQ(config.has_value(), c.result.has_value());
        if (config) {
            EXPECT_EQ(config->dump(), *c.result);
            // A successful parse prints nothing.
            EXPECT_TRUE(console.lines().empty());
        } else {
            EXPECT_EQ(console.lines(), std::vector<std::string>{c.line});
        }
    }
}

TEST(RemoteConfig, RefusesAConfigurationAboveTheSizeCap)
{
    GitHubFixture fixture;
    // The body is max_text_size plus two bytes, just over the cap, so the fetch refuses it rather
    // than the parser.
    fixture.serve_config("a=" + std::string(GitHubDownloader::max_text_size, 'x'), "text/plain");
    ConsoleCapture console;
    EXPECT_FALSE(fixture.downloader.get_remote_config());
    // The expected message names the server's /config address as the source of the body.
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"Error fetching remote config: the response body from " +
                                       fixture.server.url("/config") + " is larger than 8388608 bytes"});
}

TEST(RemoteConfig, RedirectsTheRepositoryFromJsonOnly)
{
    // owner and repo are the expected values of repo_owner and repo_name after the call. A parsed
    // value of false means the call returns nothing and prints one section error.
    struct Case
    {
        std::string name;
        std::string text;
        std::string owner;
        std::string repo;
        bool parsed = true;
    };
    // A non-empty top-level name wins, and an empty one falls back to the section. Each name is
    // resolved on its own, and non-string values count by their JSON text. A section that is
    // present but not an object fails the parse and leaves the repository unchanged, unless both
    // top-level names are present, in which case the section is never looked at.
    const std::vector<Case> cases = {
        {"top level", R"({"github_username": "o2", "github_repository": "r2"})", "o2", "r2"},
        {"section", R"({")" + section + R"(": {"github_username": "o3", "github_repository": "r3"}})", "o3", "r3"},
        {"empty top level falls to the section",
         R"({"github_username": "", ")" + section + R"(": {"github_username": "o4"}})", "o4", "repo"},
        {"one from each", R"({"github_username": "o5", ")" + section + R"(": {"github_repository": "r5"}})", "o5",
         "r5"},
        {"not a string: its text form", R"({"github_username": 123, "github_repository": false})", "123", "repo"},
        {"section of the wrong kind", R"({")" + section + R"(": "o6"})", "owner", "repo", false},
        {"null section", R"({"github_repository": "r7", ")" + section + R"(": null})", "owner", "repo", false},
        {"top-level owner with a section that is no object", R"({"github_username": "o10", ")" + section + R"(": 5})",
         "owner", "repo", false},
        {"wrong section not consulted",
         R"({"github_username": "o8", "github_repository": "r8", ")" + section + R"(": []})", "o8", "r8"},
        {"line format never redirects", "github_username=o9\ngithub_repository=r9", "owner", "repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitHubFixture fixture;
        fixture.serve_config(c.text);
        ConsoleCapture console;
        const auto config = fixture.downloader.get_remote_config();
        EXPECT_EQ(config.has_value(), c.parsed);
        if (!c.parsed) {
            ASSERT_EQ(console.lines().size(), 1u);
            // rfind from position 0 checks only that the line starts with the section error
            // prefix; the rest of the message is left open.
            EXPECT_EQ(console.lines()[0].rfind("Error parsing remote config: the section \"" + section + "\"", 0), 0u)
                << console.lines()[0];
        }
        // The repository is checked on failure too, so a rejected configuration must leave it
        // where it was.
        EXPECT_EQ(fixture.downloader.repo_owner(), c.owner);
        EXPECT_EQ(fixture.downloader.repo_name(), c.repo);
    }
}

TEST(RemoteConfig, ARedirectMovesLaterFetchesAndReleaseLookups)
{
    GitHubFixture fixture;
    auto& server = fixture.server;
    // The first configuration redirects to moved/elsewhere, and the server answers there as well
    // so the second fetch succeeds.
    server.serve(GitHubFixture::config_path(), R"({"github_username": "moved", "github_repository": "elsewhere"})");
    server.serve(GitHubFixture::config_path("moved", "elsewhere"), R"({"release_tag": "v2"})");
    ConsoleCapture console;
    ASSERT_TRUE(fixture.downloader.get_remote_config());
    // The moved repository's configuration names no repository: the redirect stays.
    ASSERT_TRUE(fixture.downloader.get_remote_config());
    // The return values are ignored; only the targets of the release requests matter.
    fixture.downloader.get_latest_release();
    fixture.downloader.get_release_by_tag("v2");

    std::vector<std::string> requested;
    for (const auto& request : server.requests()) {
        // target is compared here rather than path, so the release URLs must match in full.
        requested.push_back(request.target);
    }
    EXPECT_EQ(requested, (std::vector<std::string>{
                             GitHubFixture::config_path(),
                             GitHubFixture::config_path("moved", "elsewhere"),
                             "/api/repos/moved/elsewhere/releases/latest",
                             "/api/repos/moved/elsewhere/releases/tags/v2",
                         }));
}

// The core's cache: a LauncherCore whose downloader talks to a fixture server.
TEST(RemoteConfig, TheCoreKeepsTheFirstSuccessfulFetchOnly)
{
    TempDir dir;
    GitHubFixture fixture;
    // The core reads the override when it is made.
    fixture.env.set("LAUNCHER_CONFIG_URL", fixture.server.url("/config"));
    CoreOptions options;
    // The deployment points the core's downloader at the fixture server.
    options.deployment = test::fixture_deployment(fixture.server);
    options.executable_dir = (dir / "exe").string();
    LauncherCore core(dir.str(), options);

    std::atomic<int> calls{0};
    // The first request fails with 503 and later ones succeed. Each success carries the
    // post-increment count in "call": the second request sends 2 and the third sends 3. This shows
    // which request a cached result came from.
    fixture.server.on("GET", "/config", [&](const auto&, auto& res) {
        if (calls++ == 0) {
            res.status = 503;
        } else {
            res.set_content(R"({"auto_install_updates": true, "call": )" + std::to_string(calls) + "}",
                            "application/json");
        }
    });

    ConsoleCapture console;
    // A failed fetch is not cached, so the next call fetches again.
    EXPECT_FALSE(core.get_remote_config());
    const auto second = core.get_remote_config();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["call"], 2);
    const auto third = core.get_remote_config();
    ASSERT_TRUE(third);
    // The third call returns the cached second result without a new request, as the request count
    // of two confirms.
    EXPECT_EQ(*third, *second);
    EXPECT_EQ(fixture.server.requests().size(), 2u);
    // Only the first failure printed a line.
    EXPECT_EQ(console.lines().size(), 1u);

    // Only a forced refresh fetches again.
    EXPECT_EQ((*core.get_remote_config(true))["call"], 3);
    // The forced refresh made the third request, and its result carries "call" 3.
    EXPECT_EQ(fixture.server.requests().size(), 3u);
}

} // namespace
} // namespace kelmora
