/*
 * Tests the launcher's self-update path against a local fixture server: version comparison, the
 * two auto-install flags, the choice of asset, the update check, downloading an executable with
 * its signature file, and verifying and applying it. SelfUpdateSetup gives each case its own
 * configuration served at /config, its own temporary folder, a fresh signing key and a fake
 * launcher file. A case first publishes a release and the files it names, then builds the core and
 * calls check, download and apply in that order. It then judges the outcome by the console lines,
 * the requests the server saw, the temporary folder and the unchanged launcher file.
 */
#include "launcher_core.h"

#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/github_fixture.h"
#include "support/release_signing.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::ConsoleCapture;
using test::EnvGuard;
using test::FaultGuard;
using test::FixtureServer;
using test::read_file;
using test::ReleaseKey;
using test::TempDir;
using test::write_file;

// A local server standing in for the configuration and GitHub's REST API, a temporary folder of
// the test's own, and a core whose launcher executable is a file of the test.
struct SelfUpdateSetup
{
    // The default configuration switches updates on and names the owner "quill", which is the
    // owner in every API path publish_latest serves.
    explicit SelfUpdateSetup(const ordered_json& config = {{"enable_auto_update", true},
                                                           {"launcher_github_username", "quill"}})
    {
        // With the path variable cleared and the URL set, the cases' results follow the
        // configuration served at /config below, as the switched-off cases of the check test show.
        env.unset("LAUNCHER_CONFIG_PATH");
        env.set("LAUNCHER_CONFIG_URL", server.url("/config"));
        // Downloads land in this folder (the download test checks the parent path), so
        // temporary_files() shows exactly what a failed or refused update leaves behind.
        env.set_temp_dir(temporary.str());
        server.serve("/config", config.dump(), "application/json");
        // The known old content lets tests prove a refused update left the launcher file as it
        // was.
        write_file(executable(), "old launcher");
    }

    // Passed to the core only where a test asks for it; by default the core is pointed at a
    // launcher file that does not exist.
    fs::path executable() const { return dir / "bin" / "zididoreradezuv"; }

    // Each call builds a new core and destroys the previous one, so a reference from an earlier
    // call must not be used afterwards. With no key given, the core trusts the setup's public key;
    // an empty string configures no key at all. The default launcher path names a missing file, so
    // apply can pass verification and still replace nothing.
    LauncherCore& core(std::optional<std::string> signing_key = std::nullopt,
                       std::optional<fs::path> launcher_executable = std::nullopt)
    {
        CoreOptions options;
        options.deployment = test::fixture_deployment(server);
        options.deployment.release_signing_key = signing_key.value_or(key.public_key_base64());
        options.executable_dir = (dir / "exe").string();
        options.self_update.launcher_executable = launcher_executable.value_or(dir / "missing-launcher").string();
        core_ = std::make_unique<LauncherCore>((dir / "kelmora").string(), options);
        return *core_;
    }

    // The path follows GitHub's releases/latest layout under /api. The default repository is the
    // one the check uses when the configuration names none.
    void publish_latest(const ordered_json& release, const std::string& repository = "zididoreradezuv")
    {
        server.serve("/api/repos/quill/" + repository + "/releases/latest", release.dump(), "application/json");
    }

    // Sorted so that comparisons do not depend on the order of the directory listing; tests mostly
    // expect the list to be empty.
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed in reverse order, so core_, declared last, goes first, while the
    // server, the environment and both folders still exist.
    TempDir dir;
    TempDir temporary;
    FixtureServer server;
    EnvGuard env;
    ReleaseKey key;
    std::unique_ptr<LauncherCore> core_;
};

TEST(LauncherSelfUpdate, ComparesVersionsPartByPart)
{
    struct Case
    {
        ordered_json latest;
        ordered_json current;
        bool newer;
    };
    // Missing parts count as zero and any larger part wins: "2.1" against "2.0.0" gives 2=2 and
    // then 1>0, so newer, while "2" equals "2.0.0". A leading V, a suffix, an empty part or a
    // non-string value is never newer. Spaces and a leading plus are accepted, so " 3 . +1" reads
    // as 3.1. Parts past 64 bits still compare by value.
    const std::vector<Case> cases = {
        {"2.0.1", "2.0.0", true},
        {"2.1", "2.0.0", true},
        {"10.0", "2.0.0", true},
        {"2", "2.0.0", false},
        {"2.0", "2.0.0", false},
        {"2.0.0", "2.0.0", false},
        {"1.9.9", "2.0.0", false},
        {"V2.0.1", "2.0.0", false},
        {"2.0.1-beta", "2.0.0", false},
        {"2..1", "2.0.0", false},
        {"", "2.0.0", false},
        {" 3 . +1", "2.0.0", true},
        {3, "2.0.0", false},
        {"2.0.0.1", "2.0.0", true},
        // Parts beyond 64 bits are the numbers they are; a sign after the "+" is no number.
        {"2.18446744073709551617", "2.18446744073709551616", true},
        {"2.18446744073709551616", "2.18446744073709551617", false},
        {"99999999999999999999", "2.0.0", true},
        {"2.00000000000000000000001", "2.0.0", true},
        {"+-1", "0", false},
        {"3.+-1", "2.0.0", false},
    };
    // SCOPED_TRACE tags any failure with the case's JSON, since several cases share one assertion.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latest.dump());
        EXPECT_EQ(LauncherCore::_is_newer_version(c.latest, c.current), c.newer);
    }
}

// The first non-empty of the two keys decides, by the configuration-flag rule: a boolean false or
// an empty text gives way to the second key, while the text "false" or a number decides no.
TEST(LauncherSelfUpdate, InstallsWithoutAskingByTheFirstNonEmptyOfTheTwoFlags)
{
    struct Case
    {
        ordered_json config;
        bool without_asking;
    };
    // An empty text and a boolean false both fall through to auto_update_launcher, so false
    // followed by true gives yes. The text "false" is non-empty, so it decides, and it decides no.
    // A number or an array configuration gives no.
    const std::vector<Case> cases = {
        {ordered_json::object(), false},
        {{{"auto_install_launcher_updates", "yes"}}, true},
        {{{"auto_install_launcher_updates", " ON "}}, true},
        {{{"auto_install_launcher_updates", false}, {"auto_update_launcher", true}}, true},
        {{{"auto_install_launcher_updates", ""}, {"auto_update_launcher", "1"}}, true},
        {{{"auto_install_launcher_updates", "false"}, {"auto_update_launcher", true}}, false},
        {{{"auto_install_launcher_updates", 1}}, false},
        {{{"auto_update_launcher", "no"}}, false},
        {ordered_json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.dump());
        EXPECT_EQ(SelfUpdater::install_without_asking(c.config), c.without_asking);
    }
    // With no configuration at all, the answer is no.
    EXPECT_FALSE(SelfUpdater::install_without_asking(std::nullopt));
}

TEST(LauncherSelfUpdate, ChoosesTheExecutableAmongTheAssetsNeverASignature)
{
    // An asset here holds only the two members the choice reads: its name and its download
    // address.
    const auto asset = [](const std::string& name) {
        return ordered_json{{"name", name}, {"browser_download_url", "https://h/" + name}};
    };
    struct Case
    {
        std::string name;
        ordered_json release;
        std::optional<std::string> url;
    };
    // A .sig asset is passed over even when listed first, and the .exe match ignores case. A lone
    // non-.exe asset is still chosen. On Linux an asset carrying the marker is preferred, matched
    // regardless of case, over an .exe listed before it. An asset without an address yields no
    // URL.
    const std::vector<Case> cases = {
        {"no assets", ordered_json::object(), std::nullopt},
        {"an empty list", {{"assets", ordered_json::array()}}, std::nullopt},
        {"only a signature", {{"assets", {asset("Launcher.exe.sig")}}}, std::nullopt},
        {"a signature listed first",
         {{"assets", {asset("Launcher.exe.sig"), asset("Launcher.EXE")}}},
         "https://h/Launcher.EXE"},
        {"an archive only", {{"assets", {asset("launcher.zip")}}}, "https://h/launcher.zip"},
        {"the first .exe", {{"assets", {asset("notes.txt"), asset("a.exe"), asset("b.exe")}}}, "https://h/a.exe"},
        {"the Linux build on Linux, the first .exe elsewhere",
         {{"assets", {asset("zididoreradezuv.exe"), asset("zididoreradezuv-Linux"), asset("other-linux")}}},
         platform::launcher_asset_marker() == "linux" ? "https://h/zididoreradezuv-Linux"
                                                      : "https://h/zididoreradezuv.exe"},
        {"an asset without an address", {{"assets", {ordered_json{{"name", "a.exe"}}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LauncherCore::_get_launcher_download_url(c.release), c.url);
    }
}

TEST(LauncherSelfUpdate, TheCheckFollowsTheConfigurationAndTheLatestTag)
{
    const ordered_json release = {
        {"tag_name", "v2.0.1"},
        {"name", "Spring"},
        {"body", "Fixes"},
        {"assets", {{{"name", "zididoreradezuv.exe"}, {"browser_download_url", "https://h/zididoreradezuv.exe"}}}}};
    struct Case
    {
        std::string name;
        ordered_json config;
        std::function<void(SelfUpdateSetup&)> publish;
        std::optional<bool> available; // no value: no record
        std::size_t api_requests;
        std::string line; // the one console line, if any
    };
    // Captures by value, since each closure runs after the lambda that made it has returned.
    const auto latest = [](ordered_json value, std::string repository = "zididoreradezuv") {
        return [value, repository](SelfUpdateSetup& s) { s.publish_latest(value, repository); };
    };
    // Copies the shared release and overrides only the named members, so each case differs from
    // the good release in one point.
    const auto with = [&](std::initializer_list<std::pair<const char*, ordered_json>> members) {
        ordered_json changed = release;
        for (const auto& [key, value] : members) {
            changed[key] = value;
        }
        return changed;
    };
    const ordered_json on = {{"enable_auto_update", true}, {"launcher_github_username", "quill"}};
    // Starts from the switched-on configuration, so each case tests a single key.
    const auto config_with = [&](const char* key, ordered_json value) {
        ordered_json config = on;
        config[key] = std::move(value);
        return config;
    };
    // api_requests is 0 whenever the switch is off, the owner is missing or the repository is an
    // empty text: the check gives no status and makes no request. A 404 still returns a status
    // saying no update. Only a body that is not JSON, or a tag that is not a string, yields no
    // status and one error line.
    const std::vector<Case> cases = {
        {"a newer release", on, latest(release), true, 1, ""},
        {"switched off: absent", {{"launcher_github_username", "quill"}}, latest(release), false, 0, ""},
        {"switched off: false", config_with("enable_auto_update", false), latest(release), false, 0, ""},
        {"switched off: 0", config_with("enable_auto_update", 0), latest(release), false, 0, ""},
        {"switched off: empty text", config_with("enable_auto_update", ""), latest(release), false, 0, ""},
        {"the text false switches it on", config_with("enable_auto_update", "false"), latest(release), true, 1, ""},
        {"no owner", {{"enable_auto_update", true}}, latest(release), false, 0, ""},
        {"a repository named", config_with("launcher_github_repository", "mine"), latest(release, "mine"), true, 1, ""},
        {"repository present but empty", config_with("launcher_github_repository", ""), latest(release), false, 0, ""},
        {"same version", on, latest(with({{"tag_name", "2.0.0"}})), false, 1, ""},
        {"upper-case V", on, latest(with({{"tag_name", "V2.0.1"}})), false, 1, ""},
        {"404", on, [](SelfUpdateSetup&) {}, false, 1, ""},
        {"not JSON", on,
         [](SelfUpdateSetup& s) {
             // Served under the same path publish_latest uses, but as HTML, so the request
             // succeeds and only the parsing fails.
             s.server.serve("/api/repos/quill/zididoreradezuv/releases/latest", "<html>", "text/html");
         },
         std::nullopt, 1, "Error checking launcher update: the release from "},
        {"tag not a string", on, latest(with({{"tag_name", 2.1}})), std::nullopt, 1,
         "Error checking launcher update: the release's tag_name is not a string but number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh setup per case, so server requests and console lines never carry over between
        // cases.
        SelfUpdateSetup setup(c.config);
        c.publish(setup);
        ConsoleCapture console;
        const auto status = setup.core().check_launcher_update();
        ASSERT_EQ(status.has_value(), c.available.has_value());
        if (status) {
            EXPECT_EQ(status->available, *c.available);
        }
        // Only /api/ paths are counted, because the same server also answered the /config request.
        std::size_t api_requests = 0;
        for (const auto& request : setup.server.requests()) {
            // rfind with position 0 is a starts-with test: it can only match at the beginning of
            // the string.
            if (request.path.rfind("/api/", 0) == 0) {
                ++api_requests;
                // The plain session's headers only.
                EXPECT_EQ(request.header("User-Agent"), net::HttpSession::default_user_agent());
                EXPECT_EQ(request.header("Accept"), "*/*");
            }
        }
        EXPECT_EQ(api_requests, c.api_requests);
        if (c.line.empty()) {
            EXPECT_TRUE(console.lines().empty());
        } else {
            ASSERT_EQ(console.lines().size(), 1u);
            // Only the start of the line is fixed, since the rest carries details such as the
            // server's address.
            EXPECT_EQ(console.lines()[0].rfind(c.line, 0), 0u) << console.lines()[0];
        }
    }
}

TEST(LauncherSelfUpdate, TheRecordOfAnAvailableUpdate)
{
    struct Case
    {
        std::string name;
        ordered_json release;
        std::string latest;
        std::optional<std::string> url;
        std::string changelog;
        std::string release_name;
    };
    // "vv2.1" becomes "2.1", so more than one leading v is removed. A missing name falls back to
    // "Version 2.1", while an empty or null name stays empty, and a null body gives an empty
    // changelog.
    const std::vector<Case> cases = {
        {"every member",
         {{"tag_name", "v2.0.1"},
          {"name", "Spring"},
          {"body", "Fixes"},
          {"assets", {{{"name", "L.exe"}, {"browser_download_url", "u"}}}}},
         "2.0.1",
         "u",
         "Fixes",
         "Spring"},
        {"vv and no name, no body, no assets", {{"tag_name", "vv2.1"}}, "2.1", std::nullopt, "", "Version 2.1"},
        {"an empty name stays empty", {{"tag_name", "2.1"}, {"name", ""}}, "2.1", std::nullopt, "", ""},
        {"a null name and body are empty",
         {{"tag_name", "2.1"}, {"name", nullptr}, {"body", nullptr}},
         "2.1",
         std::nullopt,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateSetup setup;
        setup.publish_latest(c.release);
        const auto status = setup.core().check_launcher_update();
        ASSERT_TRUE(status && status->available);
        EXPECT_EQ(status->latest_version, c.latest);
        // The version the core reports as its own in these tests; every release here is newer than
        // it.
        EXPECT_EQ(status->current_version, "2.0.0");
        EXPECT_EQ(status->download_url, c.url);
        EXPECT_EQ(status->changelog, c.changelog);
        EXPECT_EQ(status->release_name, c.release_name);
    }
}

TEST(LauncherSelfUpdate, DownloadsTheExecutableAndItsSignatureWithProgress)
{
    SelfUpdateSetup setup;
    const std::string executable(200000, 'e');
    setup.server.serve("/dl/launcher.exe", executable, "application/octet-stream");
    // The signature is served at the executable's address plus ".sig", where the download fetches
    // it.
    setup.server.serve("/dl/launcher.exe.sig", setup.key.signature_file(executable, "2.0.1", "launcher.exe"),
                       "text/plain");
    // Chunked transfer sends no Content-Length, so no total is known to base a percentage on.
    setup.server.serve_chunked("/dl/unsized.exe", executable);
    setup.server.serve("/dl/unsized.exe.sig", setup.key.signature_file(executable, "2.0.1", "unsized.exe"),
                       "text/plain");
    auto& core = setup.core();

    std::vector<double> percents;
    const auto path = core.download_launcher_update(setup.server.url("/dl/launcher.exe"),
                                                    [&](double percent) { percents.push_back(percent); });
    ASSERT_TRUE(path);
    // The file keeps its .exe extension inside the configured temporary folder, and its signature
    // is stored next to it with ".sig" appended.
    EXPECT_EQ(fs::path(*path).parent_path(), setup.temporary.path());
    EXPECT_EQ(fs::path(*path).extension(), ".exe");
    EXPECT_EQ(read_file(*path), executable);
    EXPECT_EQ(read_file(*path + ".sig"), setup.key.signature_file(executable, "2.0.1", "launcher.exe"));
    ASSERT_FALSE(percents.empty());
    // Progress is reported in percent, never goes down, and ends at exactly 100.
    EXPECT_DOUBLE_EQ(percents.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    percents.clear();
    const auto unsized = core.download_launcher_update(setup.server.url("/dl/unsized.exe"),
                                                       [&](double percent) { percents.push_back(percent); });
    ASSERT_TRUE(unsized);
    EXPECT_EQ(read_file(*unsized), executable);
    EXPECT_TRUE(percents.empty()) << "no Content-Length, no percentage";
}

// A download that fails, or that is refused before it can do harm (no key to verify it with; more
// bytes than the release states for the asset, announced or streamed without end), leaves nothing.
TEST(LauncherSelfUpdate, AFailedDownloadLeavesNothingBehind)
{
    struct Case
    {
        std::string name;
        std::function<void(SelfUpdateSetup&)> serve;
        std::string line_start;
        std::optional<std::string> signing_key = std::nullopt; // no value: the setup's key
        std::uint64_t size = 0;                                // the asset's size in the release; 0: none stated
    };
    // The provider writes 8192 bytes on every call and never ends the stream, so only the size
    // limit can stop this download.
    const auto endless = [](SelfUpdateSetup& s) {
        s.server.on("GET", "/dl/launcher.exe", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                const std::string piece(8192, 'e');
                return sink.write(piece.data(), piece.size());
            });
        });
    };
    // With a Content-Length of 5000 against a stated 4096, the refusal can report the size ("5000
    // bytes or more"). The endless stream announces no size, so its message names only the limit.
    // The empty key of the no-key case refuses before any byte is requested.
    const std::vector<Case> cases = {
        {"404", [](SelfUpdateSetup&) {}, "Error downloading launcher update: HTTP 404"},
        {"broken off", [](SelfUpdateSetup& s) { s.server.serve_broken("/dl/launcher.exe", "first part", 100000); },
         "Error downloading launcher update: the transfer broke off"},
        {"no signing key", [](SelfUpdateSetup& s) { s.server.serve("/dl/launcher.exe", "new"); },
         "Error downloading launcher update: no release signing key is configured", ""},
        {"larger than the release states",
         [](SelfUpdateSetup& s) { s.server.serve("/dl/launcher.exe", std::string(5000, 'e')); },
         "Error downloading launcher update: the download is larger than the 4096 bytes the release states for "
         "launcher.exe (5000 bytes or more)",
         std::nullopt, 4096},
        {"endless", endless,
         "Error downloading launcher update: the download is larger than the 100000 bytes the release states for "
         "launcher.exe",
         std::nullopt, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateSetup setup;
        // The size member is added only when the case states one, so 0 means the release gives no
        // limit.
        ordered_json asset = {{"name", "launcher.exe"}, {"browser_download_url", setup.server.url("/dl/launcher.exe")}};
        if (c.size > 0) {
            asset["size"] = c.size;
        }
        setup.publish_latest({{"tag_name", "v2.0.1"}, {"assets", {asset}}});
        c.serve(setup);
        auto& core = setup.core(c.signing_key);
        // The check runs first, so the release, with any size it states for launcher.exe, has been
        // fetched before the download is asked for by address alone.
        ASSERT_TRUE(core.check_launcher_update());
        ConsoleCapture console;
        EXPECT_FALSE(core.download_launcher_update(setup.server.url("/dl/launcher.exe")));
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_EQ(console.lines()[0].rfind(c.line_start, 0), 0u) << console.lines()[0];
        EXPECT_TRUE(setup.temporary_files().empty());
        // Only the no-key case sets a key, and only in that case must the server have seen no
        // request for the file.
        if (c.signing_key) {
            EXPECT_TRUE(setup.server.requests_for("/dl/launcher.exe").empty()) << "nothing downloaded";
        }
    }
}

// Everything that makes an update untrustworthy refuses it: a statement for another asset, version
// or heading, or none at all. A trusted one passes the verification and fails only for want of an
// executable to replace (the test's core names one that does not exist, so nothing is replaced).
// Either way the download goes with its signature.
TEST(LauncherSelfUpdate, OnlyASignedNewerMatchingReleaseIsApplied)
{
    const std::string executable = "new launcher bytes";
    // This system's executable, and another system's, listed first in the release.
    const bool linux_build = platform::launcher_asset_marker() == "linux";
    const std::string asset_name = linux_build ? "zididoreradezuv-linux" : "zididoreradezuv.exe";
    const std::string other_name = linux_build ? "zididoreradezuv.exe" : "zididoreradezuv-linux";
    // A second key pair; a valid signature made with it must still fail against the setup's key.
    ReleaseKey other_key;
    struct Case
    {
        std::string name;
        // No value: no signature file published.
        std::function<std::optional<std::string>(const ReleaseKey&)> signature_file;
        std::string reason;
        std::string tag = "v2.0.1";
        std::optional<std::string> published_digest = std::nullopt;
        std::string downloaded = {}; // empty: the signed executable
    };
    // executable and asset_name outlive every closure, so they are taken by reference. The version
    // and asset name are copied, and an empty asset name means this system's asset.
    const auto signed_as = [&](std::string version, std::string asset = {}) {
        return [&executable, &asset_name, version, asset](const ReleaseKey& key) -> std::optional<std::string> {
            return key.signature_file(executable, version, asset.empty() ? asset_name : asset);
        };
    };
    // Signs an arbitrary statement text, so a malformed statement carries a signature that does
    // verify and fails only on its form.
    const auto statement_text = [&](std::string text) {
        return [text](const ReleaseKey& key) -> std::optional<std::string> { return key.with_signature(text); };
    };
    // The digest line a real statement carries; it makes the hand-made statements below differ
    // from a real one only in the point each case tests.
    const std::string digest_line = "sha256: " + test::sha256_hex(executable) + "\n";
    // Tampering shows as a SHA-256 mismatch, and so does a published digest that is not the
    // file's. A wrong key, a wrong asset or a wrong version each fail on their own point. A
    // heading with extra text, a missing asset line, truncation, an extra line, a bad base64
    // signature or no signature file each refuse the update.
    const std::vector<Case> cases = {
        {"trusted", signed_as("2.0.1"), "Could not find launcher executable to update"},
        {"trusted, the published digest matches", signed_as("2.0.1"), "Could not find launcher executable to update",
         "v2.0.1", "sha256:" + test::sha256_hex(executable)},
        {"tampered file", signed_as("2.0.1"), "the file's SHA-256 ", "v2.0.1", std::nullopt, "evil bytes"},
        {"another key",
         [&](const ReleaseKey&) -> std::optional<std::string> {
             return other_key.signature_file(executable, "2.0.1", asset_name);
         },
         "the signature does not verify with the release signing key"},
        {"signed for another system's asset", signed_as("2.0.1", other_name),
         "the signature is for the asset " + other_name + ", not for " + asset_name},
        {"the tag names another version", signed_as("2.0.1"),
         "the signed version 2.0.1 is not the release's version 9.9.9", "v9.9.9"},
        {"an older version replayed", signed_as("1.9.0"),
         "the signed version 1.9.0 is not the release's version 2.0.1"},
        {"a heading that only begins like the launcher's",
         statement_text("kelmora-launcher-release-test\nversion: 2.0.1\nasset: " + asset_name + "\n" + digest_line),
         "the signature file is not a launcher release statement with one signature line"},
        {"a statement without its asset", statement_text("kelmora-launcher-release\nversion: 2.0.1\n" + digest_line),
         "the signature file is not a launcher release statement with one signature line"},
        {"truncated",
         [&](const ReleaseKey& key) -> std::optional<std::string> {
             return key.signature_file(executable, "2.0.1", asset_name).substr(0, 120);
         },
         "the signature file is not a launcher release statement with one signature line"},
        {"not base64",
         [&](const ReleaseKey&) -> std::optional<std::string> {
             return ReleaseKey::statement(executable, "2.0.1", asset_name) + "signature: %%%%\n";
         },
         "the signature line does not hold a base64 Ed25519 signature"},
        {"an extra line",
         [&](const ReleaseKey& key) -> std::optional<std::string> {
             return key.signature_file(executable, "2.0.1", asset_name) + "more\n";
         },
         "the signature file is not a launcher release statement with one signature line"},
        {"no signature file", [](const ReleaseKey&) -> std::optional<std::string> { return std::nullopt; },
         "the update has no signature file"},
        {"the published digest differs", signed_as("2.0.1"), "the file's SHA-256 ", "v2.0.1",
         "sha256:" + std::string(64, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateSetup setup;
        const std::string address = "/dl/" + asset_name;
        ordered_json asset = {{"name", asset_name}, {"browser_download_url", setup.server.url(address)}};
        if (c.published_digest) {
            asset["digest"] = *c.published_digest;
        }
        const ordered_json other = {{"name", other_name},
                                    {"browser_download_url", setup.server.url("/dl/" + other_name)}};
        // The other system's asset is listed first, so the check must pick this system's asset by
        // platform rather than by order.
        setup.publish_latest({{"tag_name", c.tag}, {"assets", {other, asset}}});
        setup.server.serve(address, c.downloaded.empty() ? executable : c.downloaded, "application/octet-stream");
        if (const auto signature = c.signature_file(setup.key)) {
            setup.server.serve(address + ".sig", *signature, "text/plain");
        }
        auto& core = setup.core();

        const auto status = core.check_launcher_update();
        ASSERT_TRUE(status && status->download_url);
        ASSERT_EQ(*status->download_url, setup.server.url(address)) << "this system's asset";
        // The download itself succeeds in every case; all refusals in this test come from apply.
        const auto path = core.download_launcher_update(*status->download_url);
        ASSERT_TRUE(path);
        ConsoleCapture console;
        EXPECT_FALSE(core.apply_launcher_update(*path));
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_EQ(console.lines()[0].rfind("Error applying launcher update: " + c.reason, 0), 0u) << console.lines()[0];
        // Whether trusted or refused, apply removes both the download and its signature, and the
        // launcher keeps its old content.
        EXPECT_FALSE(fs::exists(*path));
        EXPECT_FALSE(fs::exists(*path + ".sig"));
        EXPECT_TRUE(setup.temporary_files().empty());
        EXPECT_EQ(read_file(setup.executable()), "old launcher");
    }
}

// A folder that takes no new file would make the script fail after this launcher has ended:
// refused while this one still runs, no script started, the executable as it was.
TEST(LauncherSelfUpdate, AnExecutableFolderThatTakesNoNewFileIsRefusedBeforeTheScriptStarts)
{
    const std::string executable = "new launcher bytes";
    SelfUpdateSetup setup;
    // This is the only asset, and a lone asset is chosen on any system, so this test does not
    // depend on the platform.
    setup.publish_latest({{"tag_name", "v2.0.1"},
                          {"assets",
                           {{{"name", "zididoreradezuv-linux"},
                             {"browser_download_url", setup.server.url("/dl/zididoreradezuv-linux")}}}}});
    setup.server.serve("/dl/zididoreradezuv-linux", executable, "application/octet-stream");
    setup.server.serve("/dl/zididoreradezuv-linux.sig",
                       setup.key.signature_file(executable, "2.0.1", "zididoreradezuv-linux"), "text/plain");
    // The core is pointed at the real fake launcher, so apply gets past the missing-executable
    // check and reaches the folder test.
    auto& core = setup.core(std::nullopt, setup.executable());
    const auto status = core.check_launcher_update();
    ASSERT_TRUE(status && status->download_url);
    const auto path = core.download_launcher_update(*status->download_url);
    ASSERT_TRUE(path);

    const fs::path folder = setup.executable().parent_path();
    // Fails every attempt to open a file for writing inside the launcher's folder with access
    // denied; all other operations go through.
    const FaultGuard read_only([folder](files::Operation operation, const fs::path& target) {
        return operation == files::Operation::open_for_writing && target.parent_path() == folder ? test::access_denied()
                                                                                                 : std::error_code();
    });
    ConsoleCapture console;
    EXPECT_FALSE(core.apply_launcher_update(*path));
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].rfind(
                  "Error applying launcher update: the launcher's folder does not accept new files: ", 0),
              0u)
        << console.lines()[0];
    EXPECT_EQ(read_file(setup.executable()), "old launcher");
    // The folder still holds only the executable, so the refused write left no file of its own
    // behind.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()),
              std::vector<fs::path>{setup.executable()});
    EXPECT_TRUE(setup.temporary_files().empty()) << "no script, and the download is gone";
}

} // namespace
} // namespace kelmora

namespace kelmora {
namespace {

// What operators sign with OpenSSL alone is what the launcher accepts.
TEST(LauncherSelfUpdate, TheSigningScriptsFilesVerify)
{
#ifdef _WIN32
    // The script needs a POSIX shell and the openssl command line tool.
    GTEST_SKIP() << "tools/sign-release.sh is a POSIX shell script (with the openssl command)";
#endif
    SelfUpdateSetup setup;
    const std::string executable = "new launcher from the build";
    write_file(setup.dir / "release.exe", executable);
    write_file(setup.dir / "key.pem", setup.key.private_key_pem());
    // Each path is wrapped in single quotes for the shell. The arguments are the private key, the
    // file, the version and the asset name, and stdout is discarded.
    const std::string command = std::string("'") + test::built_file(KELMORA_SIGN_RELEASE_SCRIPT) + "' '" +
                                (setup.dir / "key.pem").string() + "' '" + (setup.dir / "release.exe").string() +
                                "' 2.0.1 zididoreradezuv.exe >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string signature = read_file(setup.dir / "release.exe.sig");
    // The file must begin with the statement the test helper builds, so the script and the
    // launcher agree on the format byte for byte.
    EXPECT_EQ(signature.rfind(ReleaseKey::statement(executable, "2.0.1", "zididoreradezuv.exe"), 0), 0u);

    setup.server.serve("/dl/zididoreradezuv.exe", executable, "application/octet-stream");
    setup.server.serve("/dl/zididoreradezuv.exe.sig", signature, "text/plain");
    auto& core = setup.core();
    const auto path = core.download_launcher_update(setup.server.url("/dl/zididoreradezuv.exe"));
    ASSERT_TRUE(path);
    ConsoleCapture console;
    // Verification accepts the script's file; the only error logged is the missing executable.
    EXPECT_FALSE(core.apply_launcher_update(*path));
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"Error applying launcher update: Could not find launcher executable to update"});
}

} // namespace
} // namespace kelmora
