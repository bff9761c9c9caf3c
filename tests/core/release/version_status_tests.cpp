/*
 * Tests how LauncherCore compares versions, finds the installed version, reports a version status,
 * builds the latest release record, says whether an update is available and decides what an update
 * check should do. Most tests build a fresh temporary installation directory and a local
 * FixtureServer for each case. VersionSources ties them together: its constructor serves only the
 * configuration and release routes a case gives, and its core() method then writes the remembered
 * version and constructs the LauncherCore against that server. Each test walks a table of cases,
 * and SCOPED_TRACE names the case in any failure.
 */
#include "launcher_core.h"

#include "platform/platform.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/github_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::EnvGuard;
using test::FixtureServer;
using test::TempDir;
using test::write_file;

// An installation directory and a local server standing in for the remote configuration (at
// /config, or answering 404 when none is given) and GitHub's release API.
struct VersionSources
{
    // Environment variables and routes are set here, before core() constructs the LauncherCore, so
    // the core sees the server's /config URL from the start. A route passed as nullopt is left
    // unserved.
    VersionSources(const std::optional<ordered_json>& config,
                   const std::optional<ordered_json>& release_by_tag,
                   const std::optional<ordered_json>& latest)
    {
        env.unset("LAUNCHER_CONFIG_PATH");
        env.set("LAUNCHER_CONFIG_URL", server.url("/config"));
        if (config) {
            server.serve("/config", config->dump(), "application/json");
        }
        if (release_by_tag) {
            // Only the tag v13.40 is served, so the cases that use this route configure
            // release_tag v13.40.
            server.serve("/api/repos/owner/repo/releases/tags/v13.40", release_by_tag->dump(), "application/json");
        }
        if (latest) {
            server.serve("/api/repos/owner/repo/releases/latest", latest->dump(), "application/json");
        }
    }

    // Each call builds a new LauncherCore and resets core_, which destroys the previous one. A
    // reference returned earlier is valid only until the next call or until the VersionSources
    // goes out of scope.
    LauncherCore& core(const std::optional<std::string>& remembered)
    {
        if (remembered) {
            // As an installation leaves them: the settings and the client's version.txt agree.
            write_file(dir / "launcher_config.json", R"({"last_version": ")" + *remembered + R"("})");
            write_file(dir / "client" / "version.txt", *remembered);
        }
        // The deployment is built from the same server, so release lookups go to the local
        // fixture. executable_dir names an "exe" subfolder that these tests never fill.
        CoreOptions options;
        options.deployment = test::fixture_deployment(server);
        options.executable_dir = (dir / "exe").string();
        core_ = std::make_unique<LauncherCore>(dir.str(), options);
        return *core_;
    }

    // Counts only requests to the release API, not the /config fetch. This tells a check that
    // stopped at the configuration (0) apart from one that asked for the latest release (1).
    std::size_t api_requests() const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            // rfind with position 0 only looks for a match starting at index 0, so this is a
            // prefix test on the path.
            count += request.path.rfind("/api/", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed in reverse order, so core_ goes first, before the directory,
    // environment and server it was built on.
    FixtureServer server;
    EnvGuard env;
    TempDir dir;
    std::unique_ptr<LauncherCore> core_;
};

// _compare_versions returns 0 when equal, 1 when the first is newer and -1 when it is older. For
// example, "1.10" vs "1.9" gives 1 because each part is compared as a number (10 > 9), and "13.4"
// vs "13.40" gives -1 (4 < 40).
TEST(CompareVersions, FollowsTheComparisonRules)
{
    struct Case
    {
        ordered_json version1;
        ordered_json version2;
        int expected;
    };
    // Trailing zero parts do not matter ("v2.0" equals "2"). Null equals "" but is older than
    // "0.0.1", and a text that is not a version, such as "Not installed", reads as [0].
    const Case cases[] = {
        {"13.40-beta", "13.40", 0},
        {"v2.0", "2", 0},
        {"1.10", "1.9", 1},
        {"13.4", "13.40", -1},
        {"1.2.3-rc.1", "1.2.3", 1},
        {"2024-06-01", "2024-12-31", 0},
        {"Unknown version (installed)", "1.0", -1},
        {"13.40 beta", "0", 0},
        {nullptr, "", 0},
        // Numbers from a configuration are read as their shortest text.
        {13.4, "13.4", 0},
        {2, "v2.0.0", 0},
        {2.0, "2.0", 0},
        {13.41, "13.40", 1},
        // Only one leading "v" is dropped, after lower-casing; parts may carry blanks and a "+".
        {"V1.5", "1.5", 0},
        {"vv1", "1", -1},
        {" 1. 2 .+3 ", "1.2.3", 0},
        // Any unreadable part makes the whole version [0].
        {"1..2", "0.0.0", 0},
        {"1.x", "0", 0},
        {"1.-1", "0", 0},
        {"1.2_0", "0", 0},
        {"Not installed", "0.0.1", -1},
        // Parts longer than any machine integer still compare by value.
        {"1.99999999999999999999999", "1.100000000000000000000000", -1},
        {"007.1", "7.01", 0},
        {nullptr, "0.0.1", -1},
        {"0.0.1", nullptr, 1},
    };
    // Each pair is checked in both orders, so every expected result must also hold with its sign
    // flipped when the arguments are swapped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version1.dump() + " vs " + c.version2.dump());
        EXPECT_EQ(LauncherCore::_compare_versions(c.version1, c.version2), c.expected);
        EXPECT_EQ(LauncherCore::_compare_versions(c.version2, c.version1), -c.expected);
    }
    // version_value(nullopt) compares like a null version, below "1.0". version_value("1.0") and a
    // plain std::string "1" are both accepted and compare equal.
    EXPECT_EQ(LauncherCore::_compare_versions(LauncherCore::version_value(std::nullopt), "1.0"), -1);
    EXPECT_EQ(LauncherCore::_compare_versions(LauncherCore::version_value("1.0"), std::string("1")), 0);
}

// Sources are tried in order: the remembered last_version, client/version.txt, version.txt in the
// installation directory, then an executable in either place. The result is nullopt only when none
// of them is found. An empty client version.txt still counts as found and stops the search.
TEST(CurrentVersion, ReadsTheSourcesInTheirOrder)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> remembered;
        std::vector<std::pair<std::string, std::string>> files; // relative to the installation directory
        std::optional<std::string> expected;
    };
    // Not UTF-8: undecodable where that is the system's code page (Linux); a single-byte Windows
    // code page decodes any bytes, and then they are the version.
    const std::string not_utf8 = "13.\xff\xfe";
    // decode_system_text gives nullopt when the bytes cannot be decoded. The expected value then
    // falls back to the installation directory's "1.0"; otherwise it is the decoded text itself.
    const std::optional<std::string> not_utf8_decoded = platform::decode_system_text(not_utf8);
    const Case cases[] = {
        {"remembered wins over version.txt", "13.40", {{"client/version.txt", "13.41"}}, "13.40"},
        {"client version.txt, trimmed", std::nullopt, {{"client/version.txt", " 13.40\r\n"}}, "13.40"},
        {"line ends inside are normalised",
         std::nullopt,
         {{"client/version.txt", "13.40\r\nbuild 7\rx"}},
         "13.40\nbuild 7\nx"},
        {"client before installation directory",
         std::nullopt,
         {{"client/version.txt", "2.0"}, {"version.txt", "1.0"}},
         "2.0"},
        {"an empty client version.txt ends the search",
         std::nullopt,
         {{"client/version.txt", ""}, {"version.txt", "1.0"}, {"client/Kelmora.exe", "MZ"}},
         ""},
        {"undecodable client file is passed over",
         std::nullopt,
         {{"client/version.txt", not_utf8}, {"version.txt", "1.0"}},
         not_utf8_decoded.value_or("1.0")},
        {"executable in the client folder",
         std::nullopt,
         {{"client/Kelmora.exe", "MZ"}, {"Kelmora.exe", "MZ"}},
         "Unknown version (installed)"},
        {"executable in the installation directory",
         std::nullopt,
         {{"Kelmora.exe", "MZ"}},
         "Unknown version (installed)"},
        {"a folder named version.txt is passed over",
         std::nullopt,
         {{"client/version.txt/x", ""}, {"version.txt", "3.1"}},
         "3.1"},
        {"nothing installed", std::nullopt, {{"client/readme.txt", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so files from one case never reach the next.
        TempDir dir;
        if (c.remembered) {
            write_file(dir / "launcher_config.json", R"({"last_version": ")" + *c.remembered + R"("})");
        }
        for (const auto& [path, content] : c.files) {
            write_file(dir / path, content);
        }
        // Only executable_dir is set here, and get_current_version is called on a const core.
        CoreOptions options;
        options.executable_dir = (dir / "exe").string();
        const LauncherCore core(dir.str(), options);
        EXPECT_EQ(core.get_current_version(), c.expected);
    }
}

// The six outcomes correspond to the six status messages: unable to check, ready to install,
// update available, up to date, development version and check failed. Each expected status lists
// current version, latest version, update_available, first_install, message, description and
// success.
TEST(VersionStatus, GivesEachOfTheSixOutcomes)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> remembered;
        std::vector<std::pair<std::string, std::string>> files; // relative to the installation directory
        std::optional<ordered_json> config;
        std::optional<ordered_json> release_by_tag;
        std::optional<ordered_json> latest;
        VersionStatus expected;
    };
    // A direct link given without a version makes the latest version "1.0", as the third case
    // shows.
    const std::string direct = "http://127.0.0.1:1/client.zip";
    const std::vector<Case> cases = {
        {"no release record",
         "13.30",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"13.30", std::nullopt, false, false, "❌ Unable to check for updates",
          "Failed to fetch latest release information", false}},
        {"no release record, nothing installed",
         std::nullopt,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"Not installed", std::nullopt, false, false, "❌ Unable to check for updates",
          "Failed to fetch latest release information", false}},
        {"nothing installed, a direct link without version",
         std::nullopt,
         {},
         ordered_json{{"download_link", direct}},
         std::nullopt,
         std::nullopt,
         {"Not installed", "1.0", true, true, "📦 Ready to install", "New update available", true}},
        {"an empty version.txt beside the executable counts as nothing installed",
         std::nullopt,
         {{"client/version.txt", ""}, {"client/Kelmora.exe", "MZ"}},
         ordered_json{{"download_link", direct}, {"version", "13.40"}},
         std::nullopt,
         std::nullopt,
         {"Not installed", "13.40", true, true, "📦 Ready to install", "New update available", true}},
        {"older than the release, whose body has two lines",
         "13.30",
         {},
         ordered_json{{"release_tag", "v13.40"}},
         ordered_json{{"tag_name", "v13.40"}, {"body", "Line one\nLine two"}, {"assets", ordered_json::array()}},
         std::nullopt,
         {"13.30", "13.40", true, false, "🔄 Update available", "Line one", true}},
        {"a beta of the latest counts as equal",
         "13.40-beta",
         {},
         ordered_json{{"download_link", direct}, {"version", "13.40"}},
         std::nullopt,
         std::nullopt,
         {"13.40-beta", "13.40", false, false, "✅ Up to date", "New update available", true}},
        {"newer than GitHub's latest release, which has a description",
         "13.41",
         {},
         ordered_json::object(),
         std::nullopt,
         ordered_json{{"tag_name", "V13.40"}, {"body", nullptr}, {"description", "Hotfix"}},
         {"13.41", "13.40", false, false, "🚀 Development version", "Hotfix", true}},
        {"a release whose body is null",
         "13.30",
         {},
         std::nullopt,
         std::nullopt,
         ordered_json{{"tag_name", "13.40"}, {"body", nullptr}},
         {"13.30", "13.40", true, false, "🔄 Update available", "New update available", true}},
        {"a malformed configuration",
         "13.30",
         {},
         ordered_json{{"download_link", 5}},
         std::nullopt,
         std::nullopt,
         {"13.30", "Unknown", false, false,
          "⚠️ Check failed: the configured download link is not a string but number",
          "Error occurred while checking version", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new VersionSources per case gives each case its own server, environment and directory.
        // Extra files are written before core() constructs the core, so the core sees them.
        VersionSources sources(c.config, c.release_by_tag, c.latest);
        for (const auto& [path, content] : c.files) {
            write_file(sources.dir / path, content);
        }
        // Worked cases: an installed 13.30 against release 13.40 gives update available, with the
        // first line of the body as the description. An installed 13.41 against 13.40 gives
        // "Development version", with "description" used because "body" is null. A download link
        // that is the number 5 gives success false, a latest version of "Unknown", and the error
        // text inside the message.
        const VersionStatus status = sources.core(c.remembered).check_kelmora_version_status();
        EXPECT_EQ(status.current_version, c.expected.current_version);
        EXPECT_EQ(status.latest_version, c.expected.latest_version);
        EXPECT_EQ(status.update_available, c.expected.update_available);
        EXPECT_EQ(status.first_install, c.expected.first_install);
        EXPECT_EQ(status.status_message, c.expected.status_message);
        EXPECT_EQ(status.description, c.expected.description);
        EXPECT_EQ(status.success, c.expected.success);
    }
}

// The record's own "version" wins, then "tag_name", then "name" when the tag is empty. A leading v
// or V is dropped only when a digit follows, so "version1" and a lone "v" stay unchanged. A number
// taken from the configuration keeps its JSON type.
TEST(LatestReleaseInfo, AddsTheVersionWithoutALeadingVBeforeADigit)
{
    struct Case
    {
        const char* name;
        std::optional<ordered_json> config;
        ordered_json latest;
        ordered_json version;
    };
    const Case cases[] = {
        {"v and a digit", std::nullopt, {{"tag_name", "v13.40"}}, "13.40"},
        {"V and a digit", std::nullopt, {{"tag_name", "V2"}}, "2"},
        {"v and a letter", std::nullopt, {{"tag_name", "version1"}}, "version1"},
        {"a lone v", std::nullopt, {{"tag_name", "v"}}, "v"},
        {"the name when the tag is empty", std::nullopt, {{"tag_name", ""}, {"name", "v7 hotfix"}}, "7 hotfix"},
        {"the record's own version first", std::nullopt, {{"version", "v8"}, {"tag_name", "v9"}}, "8"},
        {"none of them", std::nullopt, {{"tag_name", nullptr}, {"draft", false}}, ""},
        {"a number from the configuration stays a number",
         ordered_json{{"download_link", "http://127.0.0.1:1/client.zip"}, {"version", 13.4}}, ordered_json::object(),
         13.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VersionSources sources(c.config, std::nullopt, c.latest);
        const auto record = sources.core(std::nullopt).get_latest_release_info();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->at("version"), c.version);
    }
    // With no configuration and no latest release served, there is no record at all.
    VersionSources nothing(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(nothing.core(std::nullopt).get_latest_release_info(), std::nullopt);
}

// With a configuration present, no release API request is made (count 0). Without one, exactly one
// request goes to the latest release, even when none is served. The configured target is
// release_tag first, then current_version, then version. For example, installed 2.2 against
// current_version 2.3 and release_tag v2.2 gives false, because the tag wins.
TEST(UpdateAvailable, ComparesWithTheConfiguredTargetOrTheLatestRelease)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> remembered;
        std::optional<ordered_json> config;
        std::optional<ordered_json> latest;
        bool expected;
        std::size_t api_requests;
    };
    const std::string direct = "http://127.0.0.1:1/client.zip";
    const Case cases[] = {
        {"release_tag v2.0 against 2.0", "2.0", ordered_json{{"release_tag", "v2.0"}}, std::nullopt, false, 0},
        {"current_version newer", "2.0", ordered_json{{"current_version", "2.1"}, {"version", "1.0"}}, std::nullopt,
         true, 0},
        {"release_tag before current_version: older", "2.1",
         ordered_json{{"current_version", "2.1"}, {"release_tag", "v2.2"}}, std::nullopt, true, 0},
        {"release_tag before current_version: same", "2.2",
         ordered_json{{"current_version", "2.3"}, {"release_tag", "v2.2"}}, std::nullopt, false, 0},
        {"nothing installed, with a target", std::nullopt, ordered_json{{"version", "1"}}, std::nullopt, true, 0},
        {"no target: the direct link's 1.0", "0.9", ordered_json{{"download_link", direct}}, std::nullopt, true, 0},
        {"no configuration: GitHub's latest", "13.40", std::nullopt, ordered_json{{"tag_name", "v13.40"}}, false, 1},
        {"no configuration and no release", "1.0", std::nullopt, std::nullopt, false, 1},
        {"nothing installed, no configuration and no release", std::nullopt, std::nullopt, std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VersionSources sources(c.config, std::nullopt, c.latest);
        EXPECT_EQ(sources.core(c.remembered).is_update_available(), c.expected);
        // The count covers only /api/ paths, so fetching /config never adds to it.
        EXPECT_EQ(sources.api_requests(), c.api_requests);
    }
}

// The decision of a check for a newer client, from the installed version, the auto-install flag
// and the latest release record.
TEST(UpdateDecision, DecidesFromTheInstalledVersionTheFlagAndTheRelease)
{
    using Action = UpdateDecision::Action;
    // decide_update maps its inputs to an action. No record gives failed. No usable latest version
    // gives incomplete. "Not installed" gives install_missing whatever the flag. An older version
    // gives install_auto with the flag on, or ask with it off. An equal or newer version gives
    // up_to_date.
    struct Case
    {
        const char* name;
        std::string current;
        bool auto_install;
        std::optional<ordered_json> release;
        UpdateDecision expected;
    };
    // The latest version in the decision is stripped of a leading v before a digit, and a number
    // such as 14.5 becomes its text "14.5". An unknown installed version compares as 0, so 0.0.1
    // is newer but 0.0 is not.
    const std::vector<Case> cases = {
        {"no release record", "13.30", true, std::nullopt, {Action::failed, "13.30", ""}},
        {"no release record, nothing installed",
         "Not installed",
         false,
         std::nullopt,
         {Action::failed, "Not installed", ""}},
        {"no usable latest version",
         "13.30",
         true,
         ordered_json{{"version", ""}, {"tag_name", nullptr}, {"name", ""}, {"description", "x"}},
         {Action::incomplete, "13.30", ""}},
        {"no usable latest version, nothing installed",
         "Not installed",
         true,
         ordered_json::object(),
         {Action::incomplete, "Not installed", ""}},
        {"nothing installed installs without asking",
         "Not installed",
         false,
         ordered_json{{"version", "13.40"}},
         {Action::install_missing, "Not installed", "13.40"}},
        {"nothing installed, the flag on",
         "Not installed",
         true,
         ordered_json{{"version", "13.40"}},
         {Action::install_missing, "Not installed", "13.40"}},
        {"older, the flag on",
         "13.30",
         true,
         ordered_json{{"version", "13.40"}},
         {Action::install_auto, "13.30", "13.40"}},
        {"older, the flag off: ask",
         "13.30",
         false,
         ordered_json{{"version", "v13.41"}},
         {Action::ask, "13.30", "13.41"}},
        {"the same version", "13.40", true, ordered_json{{"version", "13.40"}}, {Action::up_to_date, "13.40", "13.40"}},
        {"an installed version newer than the latest",
         "13.41",
         true,
         ordered_json{{"version", "13.40"}},
         {Action::up_to_date, "13.41", "13.40"}},
        {"a beta of the latest counts as the same",
         "13.40-beta",
         false,
         ordered_json{{"tag_name", "v13.40"}},
         {Action::up_to_date, "13.40-beta", "13.40"}},
        {"an executable without a version record compares as 0",
         "Unknown version (installed)",
         false,
         ordered_json{{"version", "0.0.1"}},
         {Action::ask, "Unknown version (installed)", "0.0.1"}},
        {"a latest version of 0 is no newer than an unknown one",
         "Unknown version (installed)",
         false,
         ordered_json{{"version", "0.0"}},
         {Action::up_to_date, "Unknown version (installed)", "0.0"}},
        {"the tag when the version is empty, V dropped before a digit",
         "1.0",
         false,
         ordered_json{{"version", ""}, {"tag_name", "V2"}},
         {Action::ask, "1.0", "2"}},
        {"the name last, v kept before a letter",
         "1.0",
         false,
         ordered_json{{"tag_name", ""}, {"name", "version2"}},
         {Action::up_to_date, "1.0", "version2"}},
        {"a number as the latest version",
         "13.40",
         false,
         ordered_json{{"version", 14.5}},
         {Action::ask, "13.40", "14.5"}},
    };
    // UpdateDecision is compared as a whole, so action, current text and latest text must all
    // match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LauncherCore::decide_update(c.current, c.auto_install, c.release), c.expected);
    }
}

// The decision as a check gets it: the installed version as shown, the flag of the cached
// configuration, the latest release; a malformed configuration is an error the caller sees.
TEST(UpdateDecision, ReadsTheFlagAndTheLatestRelease)
{
    using Action = UpdateDecision::Action;
    const std::string direct = "http://127.0.0.1:1/client.zip";
    struct Case
    {
        const char* name;
        std::optional<std::string> remembered;
        ordered_json config;
        UpdateDecision expected;
    };
    const Case cases[] = {
        {"nothing installed",
         std::nullopt,
         ordered_json{{"download_link", direct}, {"version", "v13.40"}},
         {Action::install_missing, "Not installed", "13.40"}},
        {"the flag given as a text with blanks",
         "13.30",
         ordered_json{{"download_link", direct}, {"version", "13.40"}, {"auto_install_updates", " Yes "}},
         {Action::install_auto, "13.30", "13.40"}},
        {"the flag given as the number 1",
         "13.30",
         ordered_json{{"download_link", direct}, {"version", "13.40"}, {"auto_install_updates", 1}},
         {Action::ask, "13.30", "13.40"}},
        {"up to date",
         "13.40",
         ordered_json{{"download_link", direct}, {"version", "13.40"}},
         {Action::up_to_date, "13.40", "13.40"}},
    };
    // This overload takes only the installed text and reads the flag from the configuration. " Yes
    // " counts as on, but the number 1 does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VersionSources sources(c.config, std::nullopt, std::nullopt);
        LauncherCore& core = sources.core(c.remembered);
        EXPECT_EQ(core.decide_update(core.installed_version_text()), c.expected);
    }
    {
        // The stop is requested before the call, so the check throws instead of returning a
        // decision.
        SCOPED_TRACE("a stop once the flag has been read");
        VersionSources sources(ordered_json{{"download_link", direct}, {"version", "13.40"}}, std::nullopt,
                               std::nullopt);
        LauncherCore& core = sources.core("13.30");
        std::stop_source stop;
        stop.request_stop();
        try {
            core.decide_update(core.installed_version_text(), stop.get_token());
            FAIL() << "a stopped check gave a decision";
        } catch (const LauncherError& error) {
            EXPECT_STREQ(error.what(), "The update check was stopped");
        }
        // Exactly one /config request is expected, for the flag; a second one would mean the
        // release lookup fetched the configuration again.
        EXPECT_EQ(sources.server.requests_for("/config").size(), 1u) << "the release lookup fetches it again";
    }
    // A download link that is a number makes decide_update throw. The same text appears after "⚠️
    // Check failed: " in the VersionStatus test above.
    VersionSources malformed(ordered_json{{"download_link", 5}}, std::nullopt, std::nullopt);
    LauncherCore& core = malformed.core("13.30");
    try {
        core.decide_update(core.installed_version_text());
        FAIL() << "a malformed configuration gave a decision";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), "the configured download link is not a string but number");
    }
}

} // namespace
} // namespace kelmora
