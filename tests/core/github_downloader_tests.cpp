/*
 * Exercises the GitHub downloader against a local fixture server, checking request targets and
 * headers, release lookups, asset selection, config-driven download info, connectivity probing and
 * streamed file downloads. Each test builds a fresh GitHubFixture, which pairs a FixtureServer
 * with a downloader pointed at it, and many tests use case tables run under SCOPED_TRACE.
 * ConsoleCapture collects printed lines so each failure path can be matched against its exact
 * message. TempDir gives every download case its own disk area. A case that waits out a stalling
 * server swaps in the stall time-outs so the wait stays short.
 */
#include "github_downloader.h"

#include "base/errors.h"
#include "support/console_capture.h"
#include "support/github_fixture.h"
#include "support/sha256.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::ConsoleCapture;
using test::FixtureServer;
using test::GitHubFixture;
using test::read_file;
using test::sha256_hex;
using test::TempDir;
using test::write_file;

// Lowercase form of the first asset's digest, which mixes upper and lower case after its "sha256:"
// prefix; get_asset_info is expected to drop the prefix and return exactly this string.
const std::string digest_hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Shared release record. The first asset has every field, the second is a non-zip without a URL,
// the third has an upper-case ".ZIP" extension, and the fourth has no name. Together they cover
// the selection rules and the defaults for absent fields.
const ordered_json release = ordered_json::parse(R"({
    "tag_name": "v2", "name": "Second", "published_at": "2025-01-02T03:04:05Z", "body": "notes",
    "prerelease": false, "draft": null, "html_url": "https://example/releases/v2",
    "assets": [
        {"name": "Kelmora.zip", "size": 1234, "browser_download_url": "https://dl/Kelmora.zip",
         "created_at": "2025-01-01T00:00:00Z", "updated_at": "2025-01-02T00:00:00Z", "download_count": 7,
         "digest": "sha256:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"},
        {"name": "notes.txt", "size": 10},
        {"name": "extra.ZIP", "size": 99, "browser_download_url": "https://dl/extra.ZIP"},
        {"size": 1}
    ]})");

std::vector<std::string> names(const std::vector<ordered_json>& assets)
{
    std::vector<std::string> result;
    for (const auto& asset : assets) {
        result.push_back(asset.value("name", "<none>"));
    }
    return result;
}

// Lists the target of every request the server has seen, in arrival order.
std::vector<std::string> targets(const FixtureServer& server)
{
    std::vector<std::string> result;
    for (const auto& request : server.requests()) {
        result.push_back(request.target);
    }
    return result;
}

// Builds a non-repeating byte pattern, each byte taken from i*7 plus i/251 and masked to one byte,
// so a dropped, doubled or reordered block changes the file and its SHA-256.
std::string pattern_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// Every downloader call issues one GET with exactly one User-Agent and one Accept header. A plain
// HttpSession afterwards keeps the library defaults, so those headers belong to the downloader's
// session alone.
TEST(GitHubDownloader, EveryRequestKindHasItsPathAndTheLauncherHeadersNoOtherRequestDoes)
{
    GitHubFixture fixture;
    auto& server = fixture.server;
    auto& downloader = fixture.downloader;
    TempDir dir;
    ConsoleCapture console;

    // Called before any config is served, so this request is recorded even though it gets no
    // usable answer.
    downloader.get_remote_config();
    fixture.serve_config("version=1");
    downloader.get_remote_config();
    // The tag holds a space, slash, hash, question mark and percent sign, expected in the path as
    // %20, %2F, %23, %3F and %25, so none of them can split the path or start a query or fragment.
    downloader.get_release_by_tag("v1.0 beta/#1?%");
    downloader.get_latest_release();
    downloader.get_all_releases();
    downloader.check_connectivity();
    server.serve("/files/client.zip", "zip bytes");
    EXPECT_TRUE(downloader.download_file(server.url("/files/client.zip"), (dir / "client.zip").string()));

    EXPECT_EQ(targets(server), (std::vector<std::string>{
                                   GitHubFixture::config_path(),
                                   GitHubFixture::config_path(),
                                   "/config",
                                   "/api/repos/owner/repo/releases/tags/v1.0%20beta%2F%231%3F%25",
                                   "/api/repos/owner/repo/releases/latest",
                                   "/api/repos/owner/repo/releases",
                                   "/api/rate_limit",
                                   "/files/client.zip",
                               }));
    // Checks headers per request with SCOPED_TRACE, so a failure names the target that lacked or
    // doubled a header.
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "Kelmora-Launcher/1.0");
        EXPECT_EQ(request.header("Accept"), "application/vnd.github.v3+json");
        EXPECT_EQ(request.headers.count("User-Agent"), 1u);
        EXPECT_EQ(request.headers.count("Accept"), 1u);
    }

    // Any other session carries neither header.
    net::HttpSession plain;
    // Sent to the same server so that its request becomes the last one recorded and can be
    // compared against the defaults.
    plain.get(server.url("/files/client.zip"), std::chrono::seconds(5));
    const auto last = server.requests().back();
    EXPECT_EQ(last.header("User-Agent"), net::HttpSession::default_user_agent());
    EXPECT_EQ(last.header("Accept"), "*/*");
}

// Each failed lookup returns no value and prints exactly one line. Cases cover HTTP statuses, a
// stalled reply, an HTML body, and JSON of the wrong top-level kind: an array where an object is
// needed and the reverse.
TEST(GitHubDownloader, ReleaseLookupsPrintTheirFailureLines)
{
    struct Case
    {
        std::string name;
        std::string path;
        std::function<void(FixtureServer&, httplib::Response&)> answer;
        std::function<bool(GitHubDownloader&)> call; // true when it gave a value
        std::string line;                            // "URL" stands for the request's address
    };
    // Builds a server answer that sets only the status code, leaving the body empty.
    const auto status = [](int code) { return [code](FixtureServer&, httplib::Response& res) { res.status = code; }; };
    const auto body = [](std::string text, std::string type) {
        return [text, type](FixtureServer&, httplib::Response& res) { res.set_content(text, type); };
    };
    const auto by_tag = [](GitHubDownloader& d) { return d.get_release_by_tag("v9").has_value(); };
    const auto latest = [](GitHubDownloader& d) { return d.get_latest_release().has_value(); };
    // get_all_releases reports failure as an empty vector rather than an empty optional, so
    // emptiness stands for "no value".
    const auto all = [](GitHubDownloader& d) { return !d.get_all_releases().empty(); };
    const std::string tag_path = "/api/repos/owner/repo/releases/tags/v9";
    const std::string latest_path = "/api/repos/owner/repo/releases/latest";
    const std::string all_path = "/api/repos/owner/repo/releases";
    const std::vector<Case> cases = {
        {"tag 404", tag_path, status(404), by_tag,
         "Error fetching release info for tag 'v9': HTTP 404 Not Found from URL"},
        {"tag stalls", tag_path, [](FixtureServer& server, httplib::Response&) { server.stall(); }, by_tag,
         "Error fetching release info for tag 'v9': timed out after 1 s without data from URL"},
        {"tag HTML", tag_path, body("<html>rate limited</html>", "text/html"), by_tag,
         "Error parsing release JSON: the response from URL is not usable JSON (parse error at line 1, column 1: "
         "syntax error while parsing value - invalid literal; last read: '<')"},
        {"latest 500", latest_path, status(500), latest,
         "Error fetching latest release info: HTTP 500 Internal Server Error from URL"},
        {"latest array", latest_path, body("[]", "application/json"), latest,
         "Error parsing release JSON: the response from URL is not a JSON object but array"},
        {"all 403", all_path, status(403), all, "Error fetching releases: HTTP 403 Forbidden from URL"},
        {"all object", all_path, body(R"({"message": "x"})", "application/json"), all,
         "Error parsing releases JSON: the response from URL is not a JSON array but object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks the stall time-outs from the expected message, so only the stalling case waits,
        // and only briefly.
        const bool stalls = c.line.find("timed out") != std::string::npos;
        GitHubFixture fixture(stalls ? test::stall_time_outs() : test::fixture_time_outs());
        fixture.server.on("GET", c.path, [&](const auto&, auto& res) { c.answer(fixture.server, res); });
        ConsoleCapture console;
        EXPECT_FALSE(c.call(fixture.downloader));
        std::string line = c.line;
        // Swaps the first "URL" for the real address, which contains the server's port and is only
        // known once the fixture exists.
        line.replace(line.find("URL"), 3, fixture.server.url(c.path));
        EXPECT_EQ(console.lines(), std::vector<std::string>{line});
    }
}

// Lookups return the parsed JSON unchanged. The releases list keeps the bare number 3 beside the
// objects, so its elements are not filtered by type.
TEST(GitHubDownloader, ReleaseLookupsReturnWhatTheApiGives)
{
    GitHubFixture fixture;
    fixture.server.serve("/api/repos/owner/repo/releases/latest", release.dump(), "application/json");
    fixture.server.serve("/api/repos/owner/repo/releases", R"([{"tag_name": "v2"}, {"tag_name": "v1"}, 3])",
                         "application/json");
    EXPECT_EQ(fixture.downloader.get_latest_release(), release);
    EXPECT_EQ(fixture.downloader.get_all_releases(),
              (std::vector<ordered_json>{{{"tag_name", "v2"}}, {{"tag_name", "v1"}}, 3}));
}

// find_zip_assets keeps release order. Without a name it picks every asset whose name ends in
// ".zip" in any letter case. With a name it picks only the case-insensitive exact match and never
// falls back to the extension rule. An empty name acts like no name.
TEST(GitHubDownloader, SelectsArchivesByNameOrExtension)
{
    struct Case
    {
        std::string name;
        std::optional<ordered_json> release_data;
        std::optional<std::string> zip_name;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"no release", std::nullopt, std::nullopt, {}},
        {"empty release", ordered_json::object(), std::nullopt, {}},
        {"no assets member", ordered_json{{"tag_name", "v1"}}, std::nullopt, {}},
        {"every .zip in any case, in order", release, std::nullopt, {"Kelmora.zip", "extra.ZIP"}},
        {"empty name as no name", release, "", {"Kelmora.zip", "extra.ZIP"}},
        {"exact name", release, "notes.txt", {"notes.txt"}},
        {"name in other letter case", release, "KELMORA.ZIP", {"Kelmora.zip"}},
        {"no fall-back for a missing name", release, "missing.zip", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(GitHubDownloader::find_zip_assets(c.release_data, c.zip_name)), c.selected);
    }
    // find_kelmora_assets picks only the asset matching Kelmora.zip, even though extra.ZIP also
    // has a zip extension.
    EXPECT_EQ(names(GitHubDownloader::find_kelmora_assets(release)), std::vector<std::string>{"Kelmora.zip"});

    // A missing "assets" member yields no assets, but an assets value that is null, a string, a
    // list of non-objects, or an object with a numeric name raises LauncherError.
    for (const char* bad :
         {R"({"assets": "x"})", R"({"assets": [1]})", R"({"assets": [{"name": 5}]})", R"({"assets": null})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(GitHubDownloader::find_zip_assets(ordered_json::parse(bad)), LauncherError);
    }
}

// get_asset_info copies the asset fields and keeps the digest only when it is SHA-256. Absent
// fields become empty strings or zero.
TEST(GitHubDownloader, TurnsAnAssetIntoAssetInfo)
{
    const AssetInfo full = GitHubDownloader::get_asset_info(release["assets"][0]);
    EXPECT_EQ(full.name, "Kelmora.zip");
    EXPECT_EQ(full.size, 1234);
    EXPECT_EQ(full.download_url, "https://dl/Kelmora.zip");
    EXPECT_EQ(full.created_at, "2025-01-01T00:00:00Z");
    EXPECT_EQ(full.updated_at, "2025-01-02T00:00:00Z");
    EXPECT_EQ(full.download_count, 7);
    EXPECT_EQ(full.sha256, digest_hex);

    const AssetInfo bare = GitHubDownloader::get_asset_info(ordered_json::object());
    EXPECT_EQ(bare.name, "");
    EXPECT_EQ(bare.size, 0);
    EXPECT_EQ(bare.download_url, "");
    EXPECT_EQ(bare.download_count, 0);
    EXPECT_EQ(bare.sha256, "");
    // A digest with another algorithm's prefix gives an empty sha256 instead of an error, and a
    // null name is accepted.
    EXPECT_EQ(GitHubDownloader::get_asset_info(ordered_json{{"digest", "sha512:abcd"}, {"name", nullptr}}).sha256, "");

    // Values of the wrong JSON kind raise: a quoted size, a numeric name, a fractional download
    // count, a sha256 digest with non-hex text, a numeric digest, and an array in place of an
    // asset object.
    for (const char* bad : {R"({"size": "12"})", R"({"name": 5})", R"({"download_count": 1.5})",
                            R"({"digest": "sha256:xyz"})", R"({"digest": 1})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(GitHubDownloader::get_asset_info(ordered_json::parse(bad)), LauncherError);
    }
}

// With a download_link the config alone decides the result: one asset whose URL is the link, and a
// placeholder release record. The only request made is for /config.
TEST(GitHubDownloader, ADirectLinkNamesItsFileAndMakesNoRestRequest)
{
    struct Case
    {
        std::string link;
        std::string file_name;
    };
    // The file name is the last path segment before any '?', with a backslash also treated as a
    // separator, and it is used only if it ends in lower-case ".zip". Otherwise it is
    // "client.zip". Since "#part" is not removed, "a.zip#part" falls back, and "ARCHIVE.ZIP" falls
    // back as well.
    const std::vector<Case> cases = {
        {"https://h/files/Kelmora-13.40.zip?token=a/b.exe", "Kelmora-13.40.zip"},
        {"https://h/files/", "client.zip"},
        {"https://h/files/archive.tar.gz", "client.zip"},
        {"https://h/files/ARCHIVE.ZIP", "client.zip"},
        {"https://h/files/a.zip#part", "client.zip"},
        {"https://h/files\\pack.zip", "pack.zip"},
        {"pack.zip", "pack.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        GitHubFixture fixture;
        const ordered_json config = {{"download_link", c.link}, {"release_tag", "v3"}};
        fixture.serve_config(config.dump());
        const auto info = fixture.downloader.get_download_info_from_config();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->config, config);
        EXPECT_EQ(info->direct_download, true);
        EXPECT_EQ(info->download_link, c.link);
        ASSERT_EQ(info->assets.size(), 1u);
        EXPECT_EQ(info->assets[0].name, c.file_name);
        EXPECT_EQ(info->assets[0].download_url, c.link);
        EXPECT_EQ(info->assets[0].size, 0);
        EXPECT_EQ(info->assets[0].sha256, "");
        // The placeholder record has six fields in fixed order and no assets or html_url. Its
        // tag_name is "1.0" and draft is false.
        EXPECT_EQ(info->release.dump(), R"({"tag_name":"1.0","name":"Direct Download","published_at":"","body":"",)"
                                        R"("prerelease":false,"draft":false})");
        EXPECT_EQ(targets(fixture.server), std::vector<std::string>{"/config"});
    }
}

// An empty download_link gives way to download_url. A present version or description is copied
// with its JSON kind unchanged, so "" stays "", 13.4 stays a number and null stays null; an absent
// one gets a default. The sha256 value is trimmed and loses a "sha256:" prefix in any letter case.
TEST(GitHubDownloader, DirectLinkSummaryAndDigestComeFromTheConfiguration)
{
    struct Case
    {
        std::string config;
        std::string link;
        std::string tag_name; // compact JSON
        std::string name;     // compact JSON
        std::string sha256;
    };
    const std::vector<Case> cases = {
        {R"({"download_link": "", "download_url": "https://h/b.zip", "version": "", "description": "Build 7"})",
         "https://h/b.zip", R"("")", R"("Build 7")", ""},
        {R"({"download_link": "https://h/a.zip", "version": 13.4, "description": null, "sha256": " SHA256:)" +
             digest_hex + R"( "})",
         "https://h/a.zip", "13.4", "null", digest_hex},
        {R"({"download_url": "https://h/c.zip", "sha256": ")" + digest_hex + R"("})", "https://h/c.zip", R"("1.0")",
         R"("Direct Download")", digest_hex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        GitHubFixture fixture;
        fixture.serve_config(c.config);
        const auto info = fixture.downloader.get_download_info_from_config();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->download_link, c.link);
        EXPECT_EQ(info->release["tag_name"].dump(), c.tag_name);
        EXPECT_EQ(info->release["name"].dump(), c.name);
        EXPECT_EQ(info->assets.at(0).sha256, c.sha256);
    }
}

// Without a direct link the tag comes from release_tag, or else from version, and the archive name
// from zip_file, or else from download_file. An empty zip_file defers to download_file. Numbers
// are turned into text, so version 2 requests tag "2".
TEST(GitHubDownloader, TheReleaseBranchLooksTheTagUp)
{
    struct Case
    {
        std::string config;
        // An empty string here means the case expects only the /config request.
        std::string requested; // the release request's target; empty: none
        std::optional<std::vector<std::string>> assets;
        std::string line;
    };
    const std::vector<Case> cases = {
        {R"({"release_tag": "v2", "version": "v1", "zip_file": "KELMORA.zip"})",
         "/api/repos/owner/repo/releases/tags/v2", std::vector<std::string>{"Kelmora.zip"}, ""},
        {R"({"version": "v2", "download_file": "extra.zip"})", "/api/repos/owner/repo/releases/tags/v2",
         std::vector<std::string>{"extra.ZIP"}, ""},
        {R"({"release_tag": "v2", "zip_file": "", "download_file": "missing.zip"})",
         "/api/repos/owner/repo/releases/tags/v2", std::vector<std::string>{}, ""},
        {R"({"release_tag": "v2"})", "/api/repos/owner/repo/releases/tags/v2",
         std::vector<std::string>{"Kelmora.zip", "extra.ZIP"}, ""},
        {R"({"version": 2})", "/api/repos/owner/repo/releases/tags/2", std::nullopt,
         "Error fetching release info for tag '2': HTTP 404 Not Found from URL"},
        {R"({"zip_file": "kelmora.zip", "version": ""})", "", std::nullopt,
         "No release_tag or download_link specified in remote config"},
        // The archive name's type matters only once a release is looked up.
        {R"({"zip_file": 5})", "", std::nullopt, "No release_tag or download_link specified in remote config"},
        {"{}", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        GitHubFixture fixture;
        fixture.serve_config(c.config);
        // Only tag v2 is served, so any other tag gets a 404 from the fixture.
        fixture.server.serve("/api/repos/owner/repo/releases/tags/v2", release.dump(), "application/json");
        ConsoleCapture console;
        const auto info = fixture.downloader.get_download_info_from_config();

        std::vector<std::string> expected_targets = {"/config"};
        if (!c.requested.empty()) {
            expected_targets.push_back(c.requested);
        }
        EXPECT_EQ(targets(fixture.server), expected_targets);
        std::vector<std::string> lines;
        if (!c.line.empty()) {
            lines.push_back(c.line);
            // Only the lookup failure has a URL to fill in; the "No release_tag" line is used as
            // written.
            if (const auto at = lines[0].find("URL"); at != std::string::npos) {
                lines[0].replace(at, 3, fixture.server.url(c.requested));
            }
        }
        EXPECT_EQ(console.lines(), lines);
        // A found release with no matching archive still yields info whose asset list is empty.
        ASSERT_EQ(info.has_value(), c.assets.has_value());
        if (!info) {
            continue;
        }
        EXPECT_EQ(info->config, ordered_json::parse(c.config));
        EXPECT_EQ(info->direct_download, false);
        EXPECT_EQ(info->download_link, std::nullopt);
        // The stored release keeps only the summary fields, so assets and html_url are dropped
        // while draft stays null, as in the source.
        EXPECT_EQ(info->release.dump(), R"({"tag_name":"v2","name":"Second","published_at":"2025-01-02T03:04:05Z",)"
                                        R"("body":"notes","prerelease":false,"draft":null})");
        std::vector<std::string> asset_names;
        for (const auto& asset : info->assets) {
            asset_names.push_back(asset.name);
        }
        EXPECT_EQ(asset_names, *c.assets);
    }
}

// Type errors in the config, or an assets object from the API, raise LauncherError from both entry
// points, so get_download_info does not turn them into a fallback.
TEST(GitHubDownloader, ValuesOfTheWrongKindRaise)
{
    const std::vector<std::string> configs = {
        R"({"download_link": 5})",
        R"({"download_link": "https://h/a.zip", "sha256": "abc"})",
        R"({"download_link": "https://h/a.zip", "sha256": 5})",
        R"({"release_tag": "v2", "zip_file": ["kelmora.zip"]})",
        R"({"release_tag": "broken"})",
    };
    for (const auto& config : configs) {
        SCOPED_TRACE(config);
        GitHubFixture fixture;
        fixture.serve_config(config);
        fixture.server.serve("/api/repos/owner/repo/releases/tags/broken", R"({"assets": {"name": "a.zip"}})",
                             "application/json");
        EXPECT_THROW(fixture.downloader.get_download_info_from_config(), LauncherError);
        EXPECT_THROW(fixture.downloader.get_download_info(), LauncherError);
    }
}

// get_download_info uses the config's result when there is one, even with no matching asset, and
// asks for the latest release only when the config gives nothing. Info from that fallback has no
// config and no direct_download value.
TEST(GitHubDownloader, DownloadInfoFallsBackToTheLatestRelease)
{
    struct Case
    {
        std::string name;
        std::optional<std::string> config; // no value: the override answers 404
        bool latest_available;
        std::optional<std::vector<std::string>> assets;
        bool from_config;
    };
    const std::vector<Case> cases = {
        {"a record without assets is kept", R"({"release_tag": "v2", "zip_file": "none.zip"})", true,
         std::vector<std::string>{}, true},
        {"empty configuration", "{}", true, std::vector<std::string>{"Kelmora.zip"}, false},
        {"failed configuration", std::nullopt, true, std::vector<std::string>{"Kelmora.zip"}, false},
        {"nothing anywhere", std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitHubFixture fixture;
        // A config is always served first, so the 404 override below replaces the served body when
        // the case has no config.
        fixture.serve_config(c.config.value_or(""));
        if (!c.config) {
            fixture.server.serve("/config", "", "text/plain", 404);
        }
        fixture.server.serve("/api/repos/owner/repo/releases/tags/v2", release.dump(), "application/json");
        if (c.latest_available) {
            fixture.server.serve("/api/repos/owner/repo/releases/latest", release.dump(), "application/json");
        }
        ConsoleCapture console;
        const auto info = fixture.downloader.get_download_info();
        ASSERT_EQ(info.has_value(), c.assets.has_value());
        // Asking for the latest release exactly once when falling back, and never otherwise, shows
        // that the config path does not also call it.
        EXPECT_EQ(fixture.server.requests_for("/api/repos/owner/repo/releases/latest").size(), c.from_config ? 0u : 1u);
        if (!info) {
            continue;
        }
        EXPECT_EQ(info->config.has_value(), c.from_config);
        EXPECT_EQ(info->direct_download.has_value(), c.from_config);
        EXPECT_EQ(info->release["tag_name"], "v2");
        std::vector<std::string> asset_names;
        for (const auto& asset : info->assets) {
            asset_names.push_back(asset.name);
        }
        EXPECT_EQ(asset_names, *c.assets);
    }
}

// Connectivity is true only when the final status, after following redirects, is 200. Any other
// status, a stalled reply or a closed port gives false, and nothing is printed in any case.
TEST(GitHubDownloader, ConnectivityMeansStatus200FromRateLimit)
{
    struct Case
    {
        std::string name;
        std::function<void(FixtureServer&)> setup;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"200", [](FixtureServer& s) { s.serve("/api/rate_limit", "{}", "application/json"); }, true},
        {"redirected to 200",
         [](FixtureServer& s) {
             s.redirect("/api/rate_limit", "/api/elsewhere");
             s.serve("/api/elsewhere", "{}", "application/json");
         },
         true},
        {"204", [](FixtureServer& s) { s.serve("/api/rate_limit", "", "text/plain", 204); }, false},
        {"403", [](FixtureServer& s) { s.serve("/api/rate_limit", "limited", "text/plain", 403); }, false},
        {"silent", [](FixtureServer& s) { s.on("GET", "/api/rate_limit", [&s](const auto&, auto&) { s.stall(); }); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitHubFixture fixture(c.name == "silent" ? test::stall_time_outs() : test::fixture_time_outs());
        c.setup(fixture.server);
        ConsoleCapture console;
        EXPECT_EQ(fixture.downloader.check_connectivity(), c.expected);
        EXPECT_TRUE(console.lines().empty());
    }
    std::string gone_api;
    {
        FixtureServer gone;
        gone_api = gone.url("/api");
    }
    DeploymentSettings settings = DeploymentSettings::built_in();
    settings.github_api_url = gone_api;
    EXPECT_FALSE(GitHubDownloader(settings, test::fixture_time_outs()).check_connectivity());
}

// Downloads write the decoded body, replacing longer existing files and creating missing folders,
// and they fill in the SHA-256 of the written bytes. Progress reports the Content-Length as the
// total. A chunked reply has no length, so no progress is reported at all.
TEST(GitHubDownloader, DownloadsStreamToTheFileWithProgress)
{
    const std::string body = pattern_bytes(300000);
    const std::string gzipped = FixtureServer::gzip(body);
    struct Case
    {
        std::string name;
        std::string path;
        std::string relative_target;
        std::int64_t total; // 0: no progress calls
    };
    const std::vector<Case> cases = {
        {"with Content-Length, new folders", "/sized", "a/b/c/client.zip", static_cast<std::int64_t>(body.size())},
        {"chunked", "/chunked", "client.zip", 0},
        {"gzip-encoded: done counts decoded bytes", "/gzip", "client.zip", static_cast<std::int64_t>(gzipped.size())},
        {"existing file replaced", "/sized", "existing.zip", static_cast<std::int64_t>(body.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitHubFixture fixture;
        fixture.server.serve("/sized", body);
        fixture.server.serve_chunked("/chunked", body);
        fixture.server.serve_gzip("/gzip", body);
        TempDir dir;
        // The existing file is longer than the body, so a write that did not truncate would leave
        // trailing 'o' bytes and fail the comparison.
        write_file(dir / "existing.zip", std::string(500000, 'o'));
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        // Starts with a non-empty value so the test shows the download overwrote it.
        std::string sha256 = "stale";
        ConsoleCapture console;
        const std::string target = (dir / c.relative_target).string();
        EXPECT_TRUE(fixture.downloader.download_file(
            fixture.server.url(c.path), target,
            [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); }, &sha256));
        EXPECT_TRUE(console.lines().empty());
        // Compares with == inside EXPECT_TRUE to avoid printing 300000 bytes when the check fails.
        EXPECT_TRUE(read_file(target) == body);
        EXPECT_EQ(sha256, sha256_hex(body));
        if (c.total == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty());
        std::int64_t previous = 0;
        // Each progress step must move forward by at least one byte and at most 8192, so the file
        // is written in bounded pieces.
        for (const auto& [done, total] : calls) {
            EXPECT_EQ(total, c.total);
            EXPECT_GT(done, previous);
            EXPECT_LE(done - previous, 8192);
            previous = done;
        }
        EXPECT_EQ(calls.back().first, static_cast<std::int64_t>(body.size()));
    }
}

// Every failure returns false, prints one line that starts as expected, and clears the sha256
// out-parameter. After a stall or a broken body the bytes received stay in the file. Otherwise no
// file and no new folder are left behind.
TEST(GitHubDownloader, DownloadFailuresPrintTheirLineAndKeepTheDiskAsTheRulesSay)
{
    FixtureServer untrusted(FixtureServer::Tls::self_signed);
    untrusted.serve("/client.zip", "secret");

    struct Case
    {
        std::string name;
        std::string url_path;
        std::string relative_target;
        std::string line_start;
        // An empty value also means the folder "new" must not have been created.
        std::optional<std::string> left_on_disk; // the target's content; no value: no file, no new folder
    };
    std::vector<Case> cases = {
        {"404", "/missing", "new/client.zip", "Error downloading file: HTTP 404 Not Found from ", std::nullopt},
        {"redirect to ftp", "/to-ftp", "new/client.zip",
         "Error downloading file: refused to follow a redirect to ftp://", std::nullopt},
        {"untrusted certificate", "https", "new/client.zip", "Error downloading file: SSL certificate problem",
         std::nullopt},
        {"file link", "file:///etc/hostname", "new/client.zip",
         "Error downloading file: refused file:///etc/hostname: only http and https URLs are allowed", std::nullopt},
        {"stall in the body", "/stall", "new/client.zip", "Error downloading file: timed out after 1 s without data",
         "first part"},
        {"broken body", "/broken", "new/client.zip", "Error downloading file: the transfer broke off", "first part"},
        {"folder where the file goes", "/ok", "folder", "Error writing file: Could not open ", std::nullopt},
        {"file where a folder goes", "/ok", "plain/client.zip", "Error writing file: Could not create folder ",
         std::nullopt},
    };
    // Under Wine the untrusted certificate is accepted: that case alone is left out, and the test
    // says so at its end.
    const bool without_untrusted = test::running_under_wine();
    if (without_untrusted) {
        std::erase_if(cases, [](const Case& c) { return c.url_path == "https"; });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitHubFixture fixture(c.url_path == "/stall" ? test::stall_time_outs() : test::fixture_time_outs());
        fixture.server.serve("/ok", "content");
        fixture.server.redirect("/to-ftp", "ftp://127.0.0.1/client.zip");
        fixture.server.serve_stalling("/stall", "first part", 100000);
        fixture.server.serve_broken("/broken", "first part", 100000);
        TempDir dir;
        // "folder" exists as a directory and "plain" as a file, so a target named "folder" cannot
        // be opened, and "plain/client.zip" cannot get its parent folder.
        fs::create_directories(dir / "folder");
        write_file(dir / "plain", "a file");
        // Chooses among the TLS server with a self-signed certificate, a raw file: URL passed
        // through as given, and a path on the plain fixture server.
        const std::string url = c.url_path == "https"               ? untrusted.url("/client.zip")
                                : c.url_path.rfind("file:", 0) == 0 ? c.url_path
                                                                    : fixture.server.url(c.url_path);
        ConsoleCapture console;
        std::string sha256 = "stale";
        EXPECT_FALSE(fixture.downloader.download_file(url, (dir / c.relative_target).string(), {}, &sha256));
        ASSERT_EQ(console.lines().size(), 1u);
        // rfind at position 0 tests for a prefix, since the end of each line holds addresses or
        // system text.
        EXPECT_EQ(console.lines()[0].rfind(c.line_start, 0), 0u) << console.lines()[0];
        EXPECT_EQ(sha256, "");
        if (c.left_on_disk) {
            EXPECT_EQ(read_file(dir / c.relative_target), *c.left_on_disk);
        } else if (c.relative_target.rfind("new/", 0) == 0) {
            EXPECT_FALSE(fs::exists(dir / "new"));
        }
    }

    GitHubFixture fixture;
    fixture.server.serve("/ok", "content");
    ConsoleCapture console;
    // A bare file name with no folder part is refused before anything is written in the working
    // directory.
    EXPECT_FALSE(fixture.downloader.download_file(fixture.server.url("/ok"), "client.zip"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Error writing file: client.zip has no folder part"});
    EXPECT_FALSE(fs::exists("client.zip"));
    // The skip comes last so every other check above has already run when the
    // untrusted-certificate case is reported as left out.
    if (without_untrusted) {
        GTEST_SKIP() << "the untrusted-certificate case: " << test::wine_trusts_any_certificate;
    }
}

} // namespace
} // namespace kelmora
