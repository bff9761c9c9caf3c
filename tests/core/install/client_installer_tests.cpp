/*
 * Tests of how LauncherCore downloads a client archive, checks it, and swaps it into the client
 * folder while keeping the player's protected folders. Each test uses the Installation fixture,
 * which serves a configuration at /config and an archive at /client.zip, and gives the run an
 * installation directory and a temporary folder of its own. A test seeds the client folder and the
 * remembered version, then runs download_and_install or lock_installation_directory. It then
 * compares the folder's contents, the console lines, the progress calls, the journal, the install
 * record and the temporary folder against what they should be. Faults and watches on file
 * operations are injected through FaultGuard and the space hook, and stops through a
 * std::stop_token.
 */
#include "launcher_core.h"

#include "base/clock.h"
#include "install/install_record.h"
#include "platform/platform.h"
#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/github_fixture.h"
#include "support/sha256.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::access_denied;
using test::ClockGuard;
using test::ConsoleCapture;
using test::contents_of;
using test::EnvGuard;
using test::FaultGuard;
using test::FixtureServer;
using test::read_file;
using test::sha256_hex;
using test::TempDir;
using test::write_file;
using test::ZipBuilder;

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The client archive of version 13.40, all of it under one top-level folder.
ZipBuilder client_archive()
{
    ZipBuilder zip;
    // Every entry sits under one folder, client-13.40/, yet the tests expect Kelmora.exe and
    // bin/new.dll at the top of the client folder, so the extraction drops that single shared
    // top-level folder.
    zip.folder("client-13.40/")
        .file("client-13.40/Kelmora.exe", "new exe")
        .file("client-13.40/bin/new.dll", "new library")
        .file("client-13.40/conf/options.ini", "shipped options")
        .file("client-13.40/minimap/default.bin", "shipped map")
        .file("client-13.40/screenshots/readme.txt", "shipped readme");
    // Returned by value, so a caller can add entries (a damaged one, an extra version.txt) without
    // changing the archive other cases build.
    return zip;
}

// An installation directory, a local server standing in for the configuration and the archive's
// host, and a temporary folder of the test's own so that what a run leaves there can be seen.
class Installation : public testing::Test
{
protected:
    // Members are built before this body runs, so server.url already names the running fixture
    // server here.
    Installation()
    {
        // With LAUNCHER_CONFIG_PATH removed and LAUNCHER_CONFIG_URL pointing at /config, each core
        // built later reads whatever serve_config last published.
        env.unset("LAUNCHER_CONFIG_PATH");
        env.set("LAUNCHER_CONFIG_URL", server.url("/config"));
        // The run's temporary folders are created under `temporary`, which is what
        // temporary_is_empty and the lock test inspect.
        env.set_temp_dir(temporary.str());
    }

    // Each call builds a fresh core over the same directory, so a second core shows what a run
    // persisted on disk rather than what the first core holds in memory.
    std::unique_ptr<LauncherCore> make_core() const
    {
        CoreOptions options;
        options.deployment = test::fixture_deployment(server);
        options.executable_dir = (dir / "exe").string();
        return std::make_unique<LauncherCore>(dir.str(), options);
    }

    // Serving the path again replaces the earlier body, so a loop can change the configuration
    // from one case to the next.
    void serve_config(const ordered_json& config) { server.serve("/config", config.dump(), "application/json"); }

    // Serves the archive at /client.zip and returns its bytes.
    std::string serve_archive(const ZipBuilder& zip)
    {
        // The archive goes through a file so that the returned bytes are exactly those served,
        // whose size expect_progress checks the download's byte counts against.
        zip.write(work / "client.zip");
        std::string bytes = read_file(work / "client.zip");
        server.serve("/client.zip", bytes);
        return bytes;
    }

    // A configuration that links the archive directly, with further keys.
    ordered_json direct_config(ordered_json keys = ordered_json::object()) const
    {
        // Only download_link is set here; version, sha256, protected_folders and the like come
        // from the caller's keys.
        keys["download_link"] = server.url("/client.zip");
        return keys;
    }

    void remember_version(const std::string& version) const
    {
        // The last_version key of launcher_config.json is what the tests call the remembered
        // version; with it present, a run counts as an update even when the client folder is gone.
        write_file(dir / "launcher_config.json", R"({"last_version": ")" + version + R"("})");
    }

    static ProgressCallback recorder(Progress& calls)
    {
        // The callback holds a reference to `calls`, so the vector must outlive every call the run
        // makes to it.
        return [&calls](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
    }

    // (10, 100), the download's own byte counts, then the milestones of the run.
    static void expect_progress(const Progress& calls, std::int64_t archive_size)
    {
        // Milestones are reported out of 100, while the download reports bytes received out of the
        // archive's size.
        const Progress milestones{{40, 100}, {55, 100}, {60, 100}, {80, 100}, {90, 100}, {100, 100}};
        // Six milestones plus the leading (10, 100) plus at least one download call: fewer than
        // eight calls fail here, before the slices below could go out of range.
        ASSERT_GT(calls.size(), milestones.size() + 1);
        EXPECT_EQ(calls.front(), (std::pair<std::int64_t, std::int64_t>(10, 100)));
        EXPECT_EQ(Progress(calls.end() - static_cast<std::ptrdiff_t>(milestones.size()), calls.end()), milestones);
        // Whatever lies between the first call and the last six milestones is taken as the
        // download's own reports.
        const Progress download(calls.begin() + 1, calls.end() - static_cast<std::ptrdiff_t>(milestones.size()));
        std::int64_t before = 0;
        for (const auto& [done, total] : download) {
            EXPECT_EQ(total, archive_size);
            // The counts must rise strictly; for a 900-byte archive, (300, 900) then (900, 900)
            // passes, while a repeated (300, 900) fails.
            EXPECT_GT(done, before);
            before = done;
        }
        // The last download report must equal the archive size, so a download that reported only
        // part of its bytes fails even if its counts rose.
        EXPECT_EQ(before, archive_size);
    }

    // An empty folder shows the run removed its own working folders, whether it succeeded, failed
    // or was stopped.
    bool temporary_is_empty() const { return fs::is_empty(temporary.path()); }

    FixtureServer server;
    EnvGuard env;
    TempDir dir;
    TempDir temporary;
    TempDir work;
    // Members are initialised in declaration order and dir comes before this line, so dir is
    // already valid when client is computed.
    fs::path client = dir / "client";
    // The clock is held at one fixed instant for the whole test, so the recorded last_update is a
    // known string, microseconds included.
    const ClockGuard clock{Clock::time_point(std::chrono::microseconds(1738332207123456))};
};

TEST_F(Installation, AnUpdateKeepsProtectedEntriesExactlyAndReplacesEverythingElse)
{
    // Player files in protected folders, including a nested one, must come through the update byte
    // for byte.
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "conf" / "keys" / "binds.txt", "player binds");
    write_file(client / "minimap" / "map.bin", "player map");
    write_file(client / "screenshots" / "shot.png", "player shot");
    // This folder is neither a configured protected name nor in the archive, yet the expected
    // contents below still hold it after the update.
    write_file(client / "minimap_backup_1765900000" / "map.bin", "earlier player map");
    write_file(client / "Kelmora.exe", "old exe");
    write_file(client / "bin" / "old.dll", "old library");
    // The old version.txt must be replaced by one holding the configured version, not left as
    // 13.30.
    write_file(client / "version.txt", "13.30");
    // Moving the modification time 48 hours back shows whether the update rewrote options.ini
    // rather than leaving it in place.
    const auto options_time = test::modified_at(client / "conf" / "options.ini") - std::chrono::hours(48);
    test::set_modified_at(client / "conf" / "options.ini", options_time);
    // A read-only file must keep its permissions; recorded_permissions gives what the platform
    // reports for owner_read once set.
    fs::permissions(client / "conf" / "keys" / "binds.txt", fs::perms::owner_read);
    remember_version("13.30");
    // The configuration adds a fourth protected name, with blanks around some of them.
    serve_config(
        direct_config({{"version", "13.40"}, {"protected_folders", " minimap, conf ,characterdata,screenshots"}}));
    // The archive ships conf/options.ini, minimap/default.bin and screenshots/readme.txt, none of
    // which may appear, since all three folders are protected here.
    const std::string archive = serve_archive(client_archive());

    auto core = make_core();
    ConsoleCapture console;
    Progress progress;
    EXPECT_TRUE(core->download_and_install(recorder(progress)));

    // Old entries outside the protected folders (old.dll, the old exe) are gone, and no shipped
    // file lands in a protected folder.
    EXPECT_EQ(contents_of(client), (std::map<std::string, std::string>{
                                       {"Kelmora.exe", "new exe"},
                                       {"bin/", ""},
                                       {"bin/new.dll", "new library"},
                                       {"conf/", ""},
                                       {"conf/keys/", ""},
                                       {"conf/keys/binds.txt", "player binds"},
                                       {"conf/options.ini", "player options"},
                                       {"minimap/", ""},
                                       {"minimap/map.bin", "player map"},
                                       {"minimap_backup_1765900000/", ""},
                                       {"minimap_backup_1765900000/map.bin", "earlier player map"},
                                       {"screenshots/", ""},
                                       {"screenshots/shot.png", "player shot"},
                                       {"version.txt", "13.40"},
                                   }));
    EXPECT_EQ(test::modified_at(client / "conf" / "options.ini"), options_time);
    EXPECT_EQ(fs::status(client / "conf" / "keys" / "binds.txt").permissions(),
              test::recorded_permissions(fs::perms::owner_read));
    expect_progress(progress, static_cast<std::int64_t>(archive.size()));
    // A run that succeeds prints nothing to the console.
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(temporary_is_empty());

    // Blanks around the names are trimmed; characterdata is kept in the list although the client
    // has no such folder.
    const std::vector<std::string> protected_list{"minimap", "conf", "characterdata", "screenshots"};
    EXPECT_EQ(core->protected_folders(), protected_list);
    EXPECT_EQ(core->last_version(), "13.40");
    // The fixture's fixed clock, rendered with its microseconds.
    EXPECT_EQ(core->last_update(), "2025-01-31T14:03:27.123456");
    // A core built afterwards reads the same list, version and time, so they were written to disk
    // and not only held in memory.
    const auto reloaded = make_core();
    EXPECT_EQ(reloaded->protected_folders(), protected_list);
    EXPECT_EQ(reloaded->last_version(), "13.40");
    EXPECT_EQ(reloaded->last_update(), "2025-01-31T14:03:27.123456");
    // The running flag is cleared once download_and_install has returned.
    EXPECT_FALSE(core->installation_running());
}

TEST_F(Installation, AFirstInstallationExtractsProtectedFoldersButARememberedVersionMakesItAnUpdate)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> remembered;
        std::map<std::string, std::string> expected;
    };
    // With no protected_folders key in the configuration, screenshots still receives the shipped
    // readme, so it is not protected by default here, while conf and minimap are.
    const std::map<std::string, std::string> unprotected{
        {"Kelmora.exe", "new exe"},
        {"bin/", ""},
        {"bin/new.dll", "new library"},
        {"screenshots/", ""},
        {"screenshots/readme.txt", "shipped readme"},
        {"version.txt", "13.40"},
    };
    // On a first installation the shipped conf and minimap contents are extracted too.
    auto everything = unprotected;
    everything.insert({{"conf/", ""},
                       {"conf/options.ini", "shipped options"},
                       {"minimap/", ""},
                       {"minimap/default.bin", "shipped map"}});
    const Case cases[] = {
        {"nothing installed", std::nullopt, everything},
        // The client folder was deleted by hand: the remembered version still counts as installed.
        {"remembered version without a client folder", "13.30", unprotected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no client folder and no settings file, so one case's leftovers
        // cannot turn the next into an update.
        fs::remove_all(dir.path() / "client");
        fs::remove(dir / "launcher_config.json");
        if (c.remembered) {
            remember_version(*c.remembered);
        }
        serve_config(direct_config({{"version", "13.40"}}));
        const std::string archive = serve_archive(client_archive());
        auto core = make_core();
        Progress progress;
        EXPECT_TRUE(core->download_and_install(recorder(progress)));
        EXPECT_EQ(contents_of(client), c.expected);
        expect_progress(progress, static_cast<std::int64_t>(archive.size()));
        EXPECT_TRUE(temporary_is_empty());
    }
}

// One old client and a remembered 13.30; every case below must fail and leave these exactly as
// they were.
TEST_F(Installation, ABadDownloadFailsBeforeTheClientFolderIsTouched)
{
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "Kelmora.exe", "old exe");
    write_file(client / "version.txt", "13.30");
    remember_version("13.30");
    const auto before = contents_of(client);

    client_archive().write(work / "good.zip");
    const std::string good = read_file(work / "good.zip");
    // A thousand one-byte entries, each with a far larger recorded size, so the space check
    // refuses the archive before anything is written.
    ZipBuilder bomb;
    for (int i = 0; i < 1000; ++i) {
        bomb.understated("part" + std::to_string(i) + ".bin", "x", 0xFFFFFFF0u); // 4 TB recorded in all
    }
    bomb.write(work / "bomb.zip");
    // Two entries of 2^63 bytes each: their sum wraps to 0.
    test::write_zip64(work / "wrapping.zip", {{"a.bin", "a"}, {"b.bin", "b"}}, std::uint64_t{1} << 63);
    // Builds an archive and returns its bytes for the case table.
    const auto archive_of = [&](const std::string& name, const ZipBuilder& zip) {
        zip.write(work / name);
        return read_file(work / name);
    };
    const std::string no_files = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // A 300-character name component, used for the case whose expected message says the path would
    // be longer than the system allows.
    const std::string long_name(300, 'n');
    const std::string zero_digest(64, '0');
    // A release with tag v13.40 and a single asset, served at the releases API path when a case
    // sets `release`.
    const auto release_with = [&](const ordered_json& asset) {
        return ordered_json{{"tag_name", "v13.40"}, {"assets", ordered_json::array({asset})}};
    };

    struct Case
    {
        const char* name;
        ordered_json config;
        std::string served; // at /client.zip; nothing served when empty
        std::optional<ordered_json> release;
        std::string message_start; // the whole message unless it ends in "…"
    };
    // Each case names what is served and what message the thrown LauncherError must carry.
    const Case cases[] = {
        {"no download information", ordered_json::object(), good, std::nullopt,
         "Could not get download information from remote config"},
        {"no archive in the release",
         {{"release_tag", "v13.40"}, {"zip_file", "other.zip"}},
         good,
         release_with({{"name", "client.zip"}, {"browser_download_url", server.url("/client.zip")}}),
         "No zip assets found"},
        {"download fails", direct_config(), "", std::nullopt,
         "Failed to download the update: HTTP 404 Not Found from …"},
        {"an HTML page", direct_config(), "<html><body>Rate limit exceeded</body></html>", std::nullopt,
         "Could not open archive …"},
        {"a truncated archive", direct_config(), good.substr(0, good.size() / 2), std::nullopt,
         "Could not open archive …"},
        {"a configured digest that does not match", direct_config({{"sha256", "sha256:" + zero_digest}}), good,
         std::nullopt,
         "The downloaded archive does not match its published SHA-256 digest (expected " + zero_digest + ", got " +
             sha256_hex(good) + ")"},
        {"a release asset's digest that does not match",
         {{"release_tag", "v13.40"}},
         good,
         release_with({{"name", "client.zip"},
                       {"browser_download_url", server.url("/client.zip")},
                       {"digest", "sha256:" + zero_digest}}),
         "The downloaded archive does not match its published SHA-256 digest …"},
        {"more content than the disk holds", direct_config(), read_file(work / "bomb.zip"), std::nullopt,
         "Not enough free disk space in " + client.string() + ": the installation needs …"},
        {"recorded sizes that wrap 64 bits", direct_config(), read_file(work / "wrapping.zip"), std::nullopt,
         "The archive's recorded file sizes add up to more than any disk holds"},
        {"no file entry", direct_config(), no_files, std::nullopt, "The archive holds no files to install"},
        {"only folders", direct_config(), archive_of("folders.zip", ZipBuilder().folder("bin/").folder("data/")),
         std::nullopt, "The archive holds no files to install"},
        {"a file and a folder of one name", direct_config(),
         archive_of("clash.zip", ZipBuilder().file("Kelmora.exe", "exe").file("bin", "a file").file("bin/x.dll", "x")),
         std::nullopt, "The archive holds both a file and a folder named \"bin\""},
        {"a name longer than the system allows", direct_config(),
         archive_of("long.zip", ZipBuilder().file("Kelmora.exe", "exe").file("data/" + long_name, "x")), std::nullopt,
         "The archive entry \"data/" + long_name + "\" would need a path longer than the system allows: …"},
        {"a drive hidden behind a climb", direct_config(),
         archive_of("drive.zip", ZipBuilder().file("Kelmora.exe", "exe").file("a/../C:x", "x")), std::nullopt,
         "The archive entry \"a/../C:x\" has a colon in its name, which Windows reads as a drive or a data stream"},
        {"an alternate data stream", direct_config(),
         archive_of("stream.zip", ZipBuilder()
                                      .file("bin/Quillmarsh.exe", "exe")
                                      .file("bin/Quillmarsh.exe:Zone.Identifier", "[ZoneTransfer]")),
         std::nullopt,
         "The archive entry \"bin/Quillmarsh.exe:Zone.Identifier\" has a colon in its name, which Windows reads as a "
         "drive or a data stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty `served` makes /client.zip answer 404, which the download-failure case's
        // message names.
        if (!c.served.empty()) {
            server.serve("/client.zip", c.served);
        } else {
            server.serve("/client.zip", "gone", "text/plain", 404);
        }
        if (c.release) {
            // Only cases with a release serve the tag endpoint; cases without one never ask for
            // it.
            server.serve("/api/repos/owner/repo/releases/tags/v13.40", c.release->dump(), "application/json");
        }
        serve_config(c.config);
        auto core = make_core();
        ConsoleCapture console;
        std::string message;
        // Every case must throw; a normal return is itself a failure.
        try {
            core->download_and_install();
            ADD_FAILURE() << "installed";
        } catch (const LauncherError& error) {
            message = error.what();
        }
        const std::string expected = c.message_start;
        const std::string ellipsis = "…";
        // The ellipsis is several bytes in UTF-8, so the check works in bytes: "Could not open
        // archive …" compares only the first 23 bytes of the message.
        if (expected.size() >= ellipsis.size() && expected.substr(expected.size() - ellipsis.size()) == ellipsis) {
            EXPECT_EQ(message.substr(0, expected.size() - ellipsis.size()),
                      expected.substr(0, expected.size() - ellipsis.size()));
        } else {
            EXPECT_EQ(message, expected);
        }
        const auto lines = console.lines();
        ASSERT_FALSE(lines.empty());
        // The last console line repeats the thrown message with the "Installation error: " prefix.
        EXPECT_EQ(lines.back(), "Installation error: " + message);
        // Checked for every case: no change in the client folder, the remembered version, the
        // temporary folder, the journal or the previous-client folder.
        EXPECT_EQ(contents_of(client), before);
        EXPECT_EQ(core->last_version(), "13.30");
        EXPECT_TRUE(temporary_is_empty());
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
    }
}

TEST_F(Installation, RecordsTheConfiguredVersionAsText)
{
    struct Case
    {
        const char* name;
        ordered_json keys;
        std::string recorded;
    };
    // Shows which key wins and how a JSON value is turned into the recorded text.
    const Case cases[] = {
        {"version before release_tag", {{"version", "13.40"}, {"release_tag", "v13.41"}}, "13.40"},
        {"release_tag unchanged, its v included", {{"release_tag", "v13.41"}}, "v13.41"},
        {"an empty version passes to release_tag", {{"version", ""}, {"release_tag", "7"}}, "7"},
        {"neither: the direct link's tag", ordered_json::object(), "1.0"},
        {"numbers in their shortest form", {{"version", 13.40}}, "13.4"},
        {"a whole number", {{"version", 2}}, "2"},
        {"a float with no fraction", {{"release_tag", 10.0}}, "10.0"},
        {"text outside ASCII", {{"version", "13.40-\xC3\xA9t\xC3\xA9"}}, "13.40-\xC3\xA9t\xC3\xA9"},
    };
    client_archive().write(work / "client.zip");
    const std::string archive = read_file(work / "client.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a first installation, so version.txt and the settings come only from this
        // run.
        fs::remove_all(client);
        fs::remove(dir / "launcher_config.json");
        server.serve("/client.zip", archive);
        // A digest that matches lets the run through.
        ordered_json config = direct_config(c.keys);
        // A bare hex digest, with no "sha256:" prefix, is accepted as matching.
        config["sha256"] = sha256_hex(archive);
        serve_config(config);
        auto core = make_core();
        EXPECT_TRUE(core->download_and_install());
        // In the system's code page, as the game client reads it (UTF-8 on Linux).
        EXPECT_EQ(read_file(client / "version.txt"), platform::encode_system_text(c.recorded));
        // A new core reads the same text back from the settings, so the stored form is the
        // configured text itself.
        EXPECT_EQ(make_core()->last_version(), c.recorded);
    }
}

// Protected names come from outside: a trailing comma leaves an empty name and a name may try to
// climb out of the client folder. Neither names a top-level entry of the client folder, so the
// run goes as without them and touches nothing outside (every removal and rename is watched
// through the file-system seam).
TEST_F(Installation, ProtectedNamesThatNameNoEntryOfTheClientFolderAreLeftAlone)
{
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "Kelmora.exe", "old exe");
    write_file(dir / "outside" / "keep.txt", "not the client's");
    remember_version("13.30");
    // The trailing comma and the double comma produce empty names, and "../outside" points at a
    // folder beside the client.
    serve_config(direct_config({{"version", "13.40"}, {"protected_folders", "conf,,../outside,"}}));
    serve_archive(client_archive());
    std::vector<std::string> touched_outside;
    std::mutex touched_mutex;
    // The watch records any file operation on a path containing "/outside" and injects no fault;
    // the mutex is there because the seam may be called from more than one thread.
    const FaultGuard watch([&](files::Operation, const fs::path& path) -> std::error_code {
        if (path.lexically_normal().generic_string().find("/outside") != std::string::npos) {
            std::lock_guard lock(touched_mutex);
            touched_outside.push_back(path.string());
        }
        return {};
    });

    auto core = make_core();
    EXPECT_TRUE(core->download_and_install());
    // The list keeps the empty and climbing names as given; they are ignored during the run, not
    // removed from the settings.
    EXPECT_EQ(core->protected_folders(), (std::vector<std::string>{"conf", "", "../outside", ""}));
    EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
    EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "not the client's");
    // No operation of the run touched the folder beside the client.
    EXPECT_EQ(touched_outside, std::vector<std::string>{});
    EXPECT_TRUE(temporary_is_empty());
}

// A client known only by its version.txt (no version in the settings) is updated, not installed
// afresh: the archive's protected folders do not replace the player's.
TEST_F(Installation, AClientKnownOnlyByItsVersionFileIsUpdated)
{
    // version.txt exists but no settings file, so the launcher has no remembered version.
    write_file(client / "version.txt", "13.30");
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "minimap" / "map.bin", "player map");
    serve_config(direct_config({{"version", "13.40"}}));
    serve_archive(client_archive());
    auto core = make_core();
    // Nothing is remembered yet the run below still counts as an update, because version.txt marks
    // the client as installed.
    ASSERT_EQ(core->last_version(), "");
    EXPECT_TRUE(core->download_and_install());
    EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
    EXPECT_EQ(read_file(client / "minimap" / "map.bin"), "player map");
    // The shipped minimap file must not be added to the player's minimap folder.
    EXPECT_FALSE(fs::exists(client / "minimap" / "default.bin"));
    EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
}

// The old client waits in the previous-client folder until the new one is complete. An entry that
// cannot be moved there (a file held open, which on Windows stops its folder's rename; through the
// file-system seam) fails the run before anything has changed. An old entry that cannot be removed
// once the new client is in place stays there with the journal, and the next start removes it.
TEST_F(Installation, TheOldClientWaitsAsideUntilTheNewOneIsComplete)
{
    serve_config(direct_config({{"version", "13.40"}}));
    serve_archive(client_archive());
    // Rebuilds the same old client and remembered version before each of the two sub-cases.
    const auto old_client = [&] {
        fs::remove_all(client);
        write_file(client / "conf" / "options.ini", "player options");
        write_file(client / "bin" / "old.dll", "old library");
        write_file(client / "Kelmora.exe", "old exe");
        write_file(client / "version.txt", "13.30");
        remember_version("13.30");
    };

    {
        SCOPED_TRACE("an entry that cannot be moved aside");
        old_client();
        const auto before = contents_of(client);
        auto core = make_core();
        ConsoleCapture console;
        // Only renaming client/bin fails, so the run fails while moving the old client aside,
        // after the download and before the new client is extracted.
        const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
            return operation == files::Operation::rename && path == client / "bin" ? access_denied()
                                                                                   : std::error_code{};
        });
        try {
            core->download_and_install();
            ADD_FAILURE() << "installed";
        } catch (const FileSystemError& error) {
            // The message names the entry and the system error.
            EXPECT_EQ(std::string(error.what()), "Could not move " + (client / "bin").string() +
                                                     " out of the way of the new client: " + access_denied().message());
        }
        // Entries already moved aside before bin failed must have been put back, since the folder
        // matches its earlier snapshot.
        EXPECT_EQ(contents_of(client), before);
        EXPECT_EQ(core->last_version(), "13.30");
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
        EXPECT_TRUE(temporary_is_empty());
    }
    {
        SCOPED_TRACE("an old file that cannot be removed");
        old_client();
        // The old client's files lie under previous_client during the run; this one refuses
        // removal.
        const fs::path held = dir / "previous_client" / "bin" / "old.dll";
        {
            auto core = make_core();
            ConsoleCapture console;
            const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
                // Only removing that one file fails; the install itself succeeds.
                return operation == files::Operation::remove && path == held ? access_denied() : std::error_code{};
            });
            EXPECT_TRUE(core->download_and_install());
            core.reset(); // waits for the removal in the background
            // The failed removal is reported as a single warning naming the previous-client
            // folder, not as an error.
            EXPECT_EQ(console.lines(),
                      std::vector<std::string>{"Warning: could not remove the previous client in " +
                                               (dir / "previous_client").string() + ": " + access_denied().message()});
        }
        EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
        EXPECT_EQ(read_file(held), "old library");
        // The journal stays because the previous client was not fully removed.
        EXPECT_TRUE(fs::exists(dir / "install_journal.json"));

        auto next = make_core();
        EXPECT_EQ(next->last_version(), "13.40");
        ConsoleCapture console;
        // Taking the lock first finishes what the journal left: the leftover previous client is
        // removed and the journal goes.
        EXPECT_TRUE(next->lock_installation_directory());
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{
                      "Finished the installation of version 13.40 that the launcher's last run left unfinished"});
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        // Finishing the leftover removal keeps 13.40 as the remembered version.
        EXPECT_EQ(next->last_version(), "13.40");
    }
}

// On a volume that cannot hold the old and the new client at once, the old one goes first when
// that makes room: the space check counts what it frees. Without room even then, the run is
// refused before anything changes.
TEST_F(Installation, OnASmallVolumeTheOldClientMakesRoomForTheNewOne)
{
    serve_config(direct_config({{"version", "13.40"}}));
    // The new client holds a 4000-byte file; the old one below holds a 3000-byte file.
    serve_archive(ZipBuilder().file("Kelmora.exe", "new exe").file("data/new.dat", std::string(4000, 'n')));
    struct Case
    {
        const char* name;
        std::uintmax_t free;
        bool installs;
    };
    const Case cases[] = {{"room once the old client is gone", 2000, true}, {"no room even then", 500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        write_file(client / "conf" / "options.ini", "player options");
        write_file(client / "data" / "old.dat", std::string(3000, 'o'));
        write_file(client / "Kelmora.exe", "old exe");
        remember_version("13.30");
        const auto before = contents_of(client);
        // Every free-space query reports c.free bytes: 2000 alone is below the new 4000, but with
        // the old client's 3000-odd bytes counted it is enough, while 500 plus them is not.
        files::set_space_hook_for_testing([&](const fs::path&) { return std::optional<std::uintmax_t>(c.free); });
        // Also called on the thread that removes the old client in the background.
        std::atomic<bool> moved_aside{false};
        // The watch injects no fault; it only notes whether data was renamed aside, which must
        // never happen on this path.
        const FaultGuard watch([&](files::Operation operation, const fs::path& path) -> std::error_code {
            if (operation == files::Operation::rename && path == client / "data") {
                moved_aside.store(true);
            }
            return {};
        });
        auto core = make_core();
        ConsoleCapture console;
        std::string failure;
        try {
            core->download_and_install();
        } catch (const LauncherError& error) {
            failure = error.what();
        }
        // The hook is cleared before the assertions so later code and tests see the real free
        // space.
        files::set_space_hook_for_testing({});
        core->wait_for_background_removal(); // the journal goes last, in the background
        // In both cases the old client's data is never renamed, whether the run installs or is
        // refused.
        EXPECT_FALSE(moved_aside) << "the old client is removed, not kept aside";
        if (c.installs) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(contents_of(client), (std::map<std::string, std::string>{
                                               {"Kelmora.exe", "new exe"},
                                               {"conf/", ""},
                                               {"conf/options.ini", "player options"},
                                               {"data/", ""},
                                               {"data/new.dat", std::string(4000, 'n')},
                                               {"version.txt", "13.40"},
                                           }));
            EXPECT_EQ(core->last_version(), "13.40");
        } else {
            // rfind with position 0 checks that the message starts with the prefix.
            EXPECT_EQ(failure.rfind("Not enough free disk space in " + client.string() + ": ", 0), 0u) << failure;
            EXPECT_EQ(contents_of(client), before);
            EXPECT_EQ(core->last_version(), "13.30");
        }
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        EXPECT_TRUE(temporary_is_empty());
    }
}

// An entry that cannot be read (its CRC fails) or written fails the run after the old client has
// been moved aside: the old client comes back as it was, and nothing says the new one is there.
TEST_F(Installation, AnEntryThatCannotBeExtractedPutsTheOldClientBack)
{
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "minimap" / "map.bin", "player map");
    write_file(client / "bin" / "old.dll", "old library");
    write_file(client / "Kelmora.exe", "old exe");
    write_file(client / "version.txt", "13.30");
    remember_version("13.30");
    const auto before = contents_of(client);
    serve_config(direct_config({{"version", "13.40"}}));
    struct Case
    {
        const char* name;
        ZipBuilder archive;
        std::function<std::error_code(files::Operation, const fs::path&)> fault;
        std::string message;
    };
    // Both failures happen during the extraction, after the old client has been moved aside.
    const std::vector<Case> cases = {
        {"a damaged entry",
         client_archive().damaged("client-13.40/bin/broken.dll", "damaged library"),
         {},
         "Could not extract bin/broken.dll: …"},
        {"a file that cannot be written", client_archive(),
         [&](files::Operation operation, const fs::path& path) {
             return operation == files::Operation::open_for_writing && path == client / "bin" / "new.dll"
                        ? std::make_error_code(std::errc::no_space_on_device)
                        : std::error_code{};
         },
         "Could not extract bin/new.dll: " + std::make_error_code(std::errc::no_space_on_device).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_archive(c.archive);
        auto core = make_core();
        ConsoleCapture console;
        const FaultGuard faults(c.fault);
        std::string message;
        try {
            core->download_and_install();
            ADD_FAILURE() << "installed";
        } catch (const FileSystemError& error) {
            message = error.what();
        }
        // find returns npos when there is no ellipsis, and substr(0, npos) keeps the whole
        // message, so the second case is compared in full.
        const std::string expected = c.message.substr(0, c.message.find("…"));
        EXPECT_EQ(message.substr(0, expected.size()), expected);
        // The old client is back exactly, with no journal, previous-client folder or temporary
        // files left.
        EXPECT_EQ(contents_of(client), before);
        EXPECT_EQ(core->last_version(), "13.30");
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
        EXPECT_TRUE(temporary_is_empty());
    }
}

// The record of an installation names every file it put into the client folder, under the name
// the extraction gave it, with the size and CRC-32 the archive records (version.txt as the run
// wrote it), leaves out the player's protected entries, and keeps the archive's validator as the
// server sent it.
TEST_F(Installation, RecordsWhatItInstalledAndFromWhichArchive)
{
    struct Case
    {
        const char* name;
        const char* header;
        const char* value;
        ordered_json etag;
        ordered_json last_modified;
    };
    // The validator header is stored as sent: quotes and a weak W/ prefix stay, and the field for
    // the header not sent is null.
    const Case cases[] = {
        {"an ETag", "ETag", "\"v13.40\"", "\"v13.40\"", nullptr},
        {"a weak ETag", "ETag", "W/\"v13.40\"", "W/\"v13.40\"", nullptr},
        {"a Last-Modified date", "Last-Modified", "Fri, 31 Jan 2025 14:03:27 GMT", nullptr,
         "Fri, 31 Jan 2025 14:03:27 GMT"},
    };
    serve_config(direct_config({{"version", "13.40"}}));
    // The archive also ships a version.txt, yet the record shows the one the run wrote, five bytes
    // for "13.40".
    client_archive().file("client-13.40/version.txt", "from the archive").write(work / "client.zip");
    const std::string archive = read_file(work / "client.zip");
    // Entries under conf/ and minimap/ are absent from the record, and screenshots/readme.txt is
    // present.
    const ordered_json files = {
        {{"name", "Kelmora.exe"}, {"size", 7}, {"crc32", "613e8a2c"}},
        {{"name", "bin/new.dll"}, {"size", 11}, {"crc32", "0fb3486e"}},
        {{"name", "screenshots/readme.txt"}, {"size", 14}, {"crc32", "15ca13fe"}},
        {{"name", "version.txt"}, {"size", 5}, {"crc32", "17dd99d5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        // This handler replaces the plain serving for each case so that the chosen header is sent
        // with the archive.
        server.on("GET", "/client.zip", [&](const httplib::Request&, httplib::Response& response) {
            response.set_header(c.header, c.value);
            response.set_content(archive, "application/zip");
        });
        auto core = make_core();
        EXPECT_TRUE(core->download_and_install());
        // Waiting for the background removal ensures the record is final before it is read.
        core->wait_for_background_removal();

        EXPECT_EQ(ordered_json::parse(read_file(dir / "install_record.json")),
                  (ordered_json{{"format", 1},
                                {"version", "13.40"},
                                {"archive",
                                 {{"url", server.url("/client.zip")},
                                  {"size", archive.size()},
                                  {"etag", c.etag},
                                  {"last_modified", c.last_modified}}},
                                {"files", files}}));
        // The pending record is gone once the run has finished.
        EXPECT_FALSE(fs::exists(dir / "install_record.pending.json"));
        // The client on disk matches the record in all four files.
        const ClientCheck check = check_client_against_record(dir.str(), client.string());
        EXPECT_TRUE(check.matches()) << check.to_json().dump();
        EXPECT_EQ(check.files_checked, 4u);
    }
}

// An update that fails before its commit, at the extraction or once its record was written, leaves
// the record of the client that is back in place.
TEST_F(Installation, AnUpdateThatFailsLeavesTheRecordOfTheClientThatStays)
{
    struct Case
    {
        const char* name;
        ZipBuilder archive;
        bool journal_fails;
    };
    const Case cases[] = {
        {"a damaged entry", client_archive().damaged("client-13.40/bin/broken.dll", "damaged library"), false},
        {"a journal that cannot say the run is committed", client_archive(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        // A first run installs 13.30 with two files, whose record the failed update must leave in
        // place.
        serve_config(direct_config({{"version", "13.30"}}));
        serve_archive(ZipBuilder().file("Kelmora.exe", "old exe").file("bin/old.dll", "old library"));
        auto core = make_core();
        ASSERT_TRUE(core->download_and_install());
        core->wait_for_background_removal();
        const std::string old_record = read_file(dir / "install_record.json");

        serve_config(direct_config({{"version", "13.40"}}));
        serve_archive(c.archive);
        ConsoleCapture console;
        // Renaming a temporary journal file fails only once install_record.pending.json exists,
        // that is, only for the journal write that comes after the new record is prepared.
        const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
            const bool journal_write = operation == files::Operation::rename &&
                                       path.filename().string().rfind("install_journal.json.tmp-", 0) == 0;
            return c.journal_fails && journal_write && fs::exists(dir / "install_record.pending.json")
                       ? std::make_error_code(std::errc::no_space_on_device)
                       : std::error_code{};
        });
        // Both cases fail the update with a LauncherError.
        EXPECT_THROW(core->download_and_install(), LauncherError);

        // The record of 13.30 is unchanged and no pending record remains.
        EXPECT_EQ(read_file(dir / "install_record.json"), old_record);
        EXPECT_FALSE(fs::exists(dir / "install_record.pending.json"));
        EXPECT_EQ(read_file(client / "Kelmora.exe"), "old exe");
        const ClientCheck check = check_client_against_record(dir.str(), client.string());
        EXPECT_TRUE(check.matches()) << check.to_json().dump();
        EXPECT_EQ(check.version, "13.30");
        // Three files: Kelmora.exe, bin/old.dll and the version.txt the first run wrote.
        EXPECT_EQ(check.files_checked, 3u);
    }
}

// What a run that was killed left is put right before anything else: a run still replacing its
// client is undone, a complete one finished, and one that had removed the old client first leaves
// a client that reads as not installed and whose next installation keeps the protected folders.
TEST_F(Installation, TheNextStartFinishesOrUndoesAnInterruptedInstallation)
{
    // Writes a journal as a killed run would have left it, with the given mode and state.
    const auto journal = [&](const std::string& mode, const std::string& state) {
        write_file(dir / "install_journal.json", ordered_json{{"mode", mode},
                                                              {"state", state},
                                                              {"kept", {"minimap", "conf", "characterdata"}},
                                                              {"version", "13.40"},
                                                              {"update_time", "2025-01-31T14:03:27.123456"}}
                                                     .dump());
    };
    const auto player_folders = [&] {
        write_file(client / "conf" / "options.ini", "player options");
        write_file(client / "minimap" / "map.bin", "player map");
    };
    const std::string unfinished = "Undid the installation that the launcher's last run left unfinished: the "
                                   "previous client is back in place";
    {
        SCOPED_TRACE("killed while extracting");
        player_folders();
        // The old client sits aside in previous_client while the client holds only part of the new
        // one, as if the run had been killed mid-extraction.
        write_file(dir / "previous_client" / "Kelmora.exe", "old exe");
        write_file(dir / "previous_client" / "bin" / "old.dll", "old library");
        write_file(dir / "previous_client" / "version.txt", "13.30");
        write_file(client / "bin" / "new.dll", "half a new libr");
        journal("keep_previous", "replacing");
        remember_version("13.30");
        auto core = make_core();
        EXPECT_TRUE(core->client_being_replaced()) << "another process's run, as far as this core knows";
        ConsoleCapture console;
        // Taking the lock is what triggers the recovery, and it prints the one line checked next.
        ASSERT_TRUE(core->lock_installation_directory());
        EXPECT_EQ(console.lines(), std::vector<std::string>{unfinished});
        EXPECT_FALSE(core->client_being_replaced());
        // The half-written new.dll is gone, and the old files are back beside the player's
        // protected folders.
        EXPECT_EQ(contents_of(client), (std::map<std::string, std::string>{{"Kelmora.exe", "old exe"},
                                                                           {"bin/", ""},
                                                                           {"bin/old.dll", "old library"},
                                                                           {"conf/", ""},
                                                                           {"conf/options.ini", "player options"},
                                                                           {"minimap/", ""},
                                                                           {"minimap/map.bin", "player map"},
                                                                           {"version.txt", "13.30"}}));
        EXPECT_EQ(core->installed_version_text(), "13.30");
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
    }
    {
        SCOPED_TRACE("killed while recording the version");
        fs::remove_all(client);
        player_folders();
        // The new client is complete and the journal says committed, so the recovery finishes the
        // run instead of undoing it.
        write_file(client / "Kelmora.exe", "new exe");
        write_file(client / "version.txt", "13.40");
        write_file(dir / "previous_client" / "Kelmora.exe", "old exe");
        journal("keep_previous", "committed");
        remember_version("13.30");
        auto core = make_core();
        ConsoleCapture console;
        ASSERT_TRUE(core->lock_installation_directory());
        // The journal's version becomes the remembered one, both in this core and on disk.
        EXPECT_EQ(core->last_version(), "13.40");
        EXPECT_EQ(make_core()->last_version(), "13.40");
        EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
    }
    {
        SCOPED_TRACE("killed after removing the old client first");
        fs::remove_all(client);
        player_folders();
        // With mode removed_first there is no previous client to bring back, only the part of the
        // new one written so far.
        write_file(client / "bin" / "new.dll", "half a new libr");
        write_file(client / "version.txt", "13.30");
        journal("removed_first", "replacing");
        remember_version("13.30");
        auto core = make_core();
        ConsoleCapture console;
        ASSERT_TRUE(core->lock_installation_directory());
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{"The installation that the launcher's last run left unfinished had removed "
                                           "the previous client: the client will be installed again"});
        // The client reads as not installed, even though version.txt still says 13.30.
        EXPECT_EQ(core->installed_version_text(), "Not installed");
        EXPECT_EQ(make_core()->installed_version_text(), "Not installed");
        // It is not a first run, because the installation directory is already in use.
        EXPECT_FALSE(make_core()->first_run()) << "an installation directory in use";

        // Not installed, yet an update: the archive's conf and minimap do not replace the player's.
        // The recovery it begins with says nothing more.
        serve_config(direct_config({{"version", "13.40"}}));
        serve_archive(client_archive());
        EXPECT_TRUE(core->download_and_install());
        // The one line is the recovery's, printed when the lock was taken; the install adds
        // nothing.
        EXPECT_EQ(console.lines().size(), 1u);
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
        EXPECT_EQ(read_file(client / "minimap" / "map.bin"), "player map");
        EXPECT_FALSE(fs::exists(client / "minimap" / "default.bin"));
        EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
        EXPECT_EQ(core->installed_version_text(), "13.40");
        // Destroying the core waits for its background removal, after which the journal is gone.
        core.reset();
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
    }
}

// A journal that does not describe what is on disk, or a run that cannot be undone, is not acted
// on beyond what is safe: nothing outside the client folder goes, the recorded version is forgotten
// so that the client reads as not installed (never as up to date), the game is not started from it,
// and the next installation puts a whole client in place, keeping the protected folders.
TEST_F(Installation, AJournalThatCannotBeFollowedLeavesTheClientNotInstalled)
{
    struct Case
    {
        const char* name;
        ordered_json journal;
        bool undo_fails;
    };
    const ordered_json kept = {"minimap", "conf", "characterdata"};
    // Builds a keep_previous journal whose `replaced` list names what was moved aside.
    const auto journal = [&](const char* state, ordered_json replaced) {
        return ordered_json{{"mode", "keep_previous"},         {"state", state},     {"kept", kept},
                            {"replaced", std::move(replaced)}, {"version", "13.40"}, {"update_time", ""}};
    };
    // Each case describes a journal that does not match the disk, or an undo whose renames fail.
    const Case cases[] = {
        {"a replaced name that climbs out", journal("replacing", {"Kelmora.exe", "bin", "../outside"}), false},
        {"a replaced name of another folder's entry", journal("replacing", {"Kelmora.exe", "bin", "conf/options.ini"}),
         false},
        {"an old entry aside that the journal does not list", journal("replacing", {"Kelmora.exe"}), false},
        {"a listed entry that is nowhere", journal("replacing", {"Kelmora.exe", "bin", "gone.dll"}), false},
        {"an unknown state", journal("finished", {"Kelmora.exe", "bin"}), false},
        {"a committed journal naming another version", journal("committed", {"Kelmora.exe", "bin"}), false},
        {"the old client cannot be moved back", journal("replacing", {"Kelmora.exe", "bin"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        fs::remove_all(dir / "previous_client");
        write_file(client / "conf" / "options.ini", "player options");
        write_file(client / "bin" / "new.dll", "half a new libr");
        write_file(client / "version.txt", "13.30");
        // The entries aside are Kelmora.exe and bin, matching the replaced list of the well-formed
        // cases.
        write_file(dir / "previous_client" / "Kelmora.exe", "old exe");
        write_file(dir / "previous_client" / "bin" / "old.dll", "old library");
        // A file beside the client that the recovery must leave alone, whatever the journal names.
        write_file(dir / "outside", "not the client's");
        write_file(dir / "install_journal.json", c.journal.dump());
        remember_version("13.30");
        serve_config(direct_config({{"version", "13.30"}}));

        auto core = make_core();
        {
            ConsoleCapture console;
            const fs::path previous = dir / "previous_client";
            // When undo_fails is set, every rename of an entry directly inside previous_client is
            // refused.
            const FaultGuard faults([&](files::Operation operation, const fs::path& path) -> std::error_code {
                return c.undo_fails && operation == files::Operation::rename && path.parent_path() == previous
                           ? access_denied()
                           : std::error_code{};
            });
            ASSERT_TRUE(core->lock_installation_directory());
            // The recovery prints exactly one line.
            ASSERT_EQ(console.lines().size(), 1u);
        }
        EXPECT_EQ(core->installed_version_text(), "Not installed");
        // The remembered version is forgotten on disk, so no later core reads the client as up to
        // date.
        EXPECT_EQ(make_core()->last_version(), "");
        // The update decision asks for an installation, not an update check.
        EXPECT_EQ(core->decide_update(core->installed_version_text()).action, UpdateDecision::Action::install_missing);
        EXPECT_TRUE(core->client_being_replaced()) << "the game is not started from it";
        // The journal stays until the next installation replaces the client.
        EXPECT_TRUE(fs::exists(dir / "install_journal.json"));
        EXPECT_FALSE(make_core()->first_run());
        EXPECT_EQ(read_file(dir / "outside"), "not the client's");
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");

        serve_config(direct_config({{"version", "13.40"}}));
        serve_archive(client_archive());
        ConsoleCapture console;
        EXPECT_TRUE(core->download_and_install());
        // When the undo failed, the install's console lines are not checked.
        if (!c.undo_fails) {
            EXPECT_EQ(console.lines(), std::vector<std::string>{}) << "said once, at the start";
        }
        // The new installation replaced the half-written client and kept conf.
        EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
        EXPECT_EQ(read_file(client / "bin" / "new.dll"), "new library");
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
        EXPECT_EQ(core->installed_version_text(), "13.40");
        core->wait_for_background_removal();
        EXPECT_FALSE(fs::exists(dir / "install_journal.json"));
        EXPECT_FALSE(fs::exists(dir / "previous_client"));
    }
}

// A recorded version whose client no longer holds it in version.txt (changed or removed behind the
// launcher's back) is not called up to date: the check installs it again, and the status offers to.
TEST_F(Installation, UpToDateOnlyWhenTheClientHoldsTheRecordedVersion)
{
    serve_config(direct_config({{"version", "13.40"}}));
    remember_version("13.40");
    // Blanks and a trailing CRLF around the version are ignored; no version.txt, or a different
    // version, means the client must be installed again.
    const std::pair<std::optional<std::string>, UpdateDecision::Action> cases[] = {
        {"13.40", UpdateDecision::Action::up_to_date},
        {" 13.40\r\n", UpdateDecision::Action::up_to_date},
        {"13.30", UpdateDecision::Action::install_missing},
        {std::nullopt, UpdateDecision::Action::install_missing},
    };
    for (const auto& [written, action] : cases) {
        SCOPED_TRACE(written.value_or("no version.txt"));
        fs::remove_all(client);
        if (written) {
            write_file(client / "version.txt", *written);
        }
        auto core = make_core();
        EXPECT_EQ(core->decide_update(core->installed_version_text()).action, action);
        // The configuration dialog's status and the availability check agree.
        const bool intact = action == UpdateDecision::Action::up_to_date;
        // The status, its message and is_update_available must all agree with decide_update.
        const VersionStatus status = core->check_kelmora_version_status();
        EXPECT_EQ(status.update_available, !intact);
        EXPECT_EQ(status.status_message, intact ? "✅ Up to date" : "📦 Ready to install");
        EXPECT_EQ(core->is_update_available(), !intact);
    }
}

// A link inside a protected folder that leads back up (conf/loop -> ..) is not followed: the update
// completes, and the link is still there afterwards.
TEST_F(Installation, ALinkLoopInAProtectedFolderDoesNotStopUpdates)
{
    // The test needs symbolic links; without them it is skipped.
    if (!test::symbolic_links_available()) {
        GTEST_SKIP() << test::no_symbolic_links;
    }
    write_file(client / "conf" / "options.ini", "player options");
    // The link leads from inside conf back to the client folder itself, so following it would
    // loop.
    fs::create_directory_symlink("..", client / "conf" / "loop");
    write_file(client / "Kelmora.exe", "old exe");
    remember_version("13.30");
    serve_config(direct_config({{"version", "13.40"}}));
    serve_archive(client_archive());
    auto core = make_core();
    // Two updates in a row from the same archive, the second to 13.41, each leaving the link in
    // place.
    for (const char* version : {"13.40", "13.41"}) {
        SCOPED_TRACE(version);
        serve_config(direct_config({{"version", version}}));
        ConsoleCapture console;
        EXPECT_TRUE(core->download_and_install());
        EXPECT_EQ(console.lines(), std::vector<std::string>{});
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
        EXPECT_EQ(fs::read_symlink(client / "conf" / "loop"), "..");
        EXPECT_EQ(core->last_version(), version);
    }
}

// One launcher per installation directory: the second core to ask is refused until the first one
// lets go. Taking the lock clears what killed runs left: their temporary folders (not those of runs
// still going, nor one kept for the player) and half-written files beside the settings.
TEST_F(Installation, TheInstallationLockIsOneHoldersAndClearsWhatKilledRunsLeft)
{
    // A temporary folder with no live lock and no .kept marker, as a killed run would leave it.
    write_file(temporary / "kelmora-install-killed" / "client.zip", "a killed run's download");
    write_file(temporary / "kelmora-install-kept" / "backup" / "conf" / "options.ini", "player options");
    write_file(temporary / "kelmora-install-kept" / ".kept", "");
    write_file(temporary / "kelmora-install-running" / "client.zip", "a live run's download");
    std::error_code error;
    // The folder of a run still going holds this lock, which must stay held until after the first
    // core takes the installation lock.
    const auto live = platform::FileLock::try_lock((temporary / "kelmora-install-running" / ".lock").string(), error);
    ASSERT_TRUE(live) << error.message();
    write_file(temporary / "other-program", "not ours");
    // Half-written files beside the settings and beside version.txt are removed, while
    // notes.tmp-later in the same directory is kept.
    write_file(dir / "launcher_config.json.tmp-0a1b2c3d", "{\"last_ver");
    write_file(client / "version.txt.tmp-ffffffff", "13.4");
    write_file(dir / "notes.tmp-later", "the player's");

    // An earlier version made the lock file readable by all; it becomes its owner's alone.
    write_file(dir / "launcher.lock", "");
    fs::permissions(dir / "launcher.lock",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    auto first = make_core();
    ASSERT_TRUE(first->lock_installation_directory());
    // Asking again on the core that already holds the lock succeeds.
    EXPECT_TRUE(first->lock_installation_directory()) << "held already";
#ifndef _WIN32
    // Permissions are checked only outside Windows.
    EXPECT_EQ(fs::status(dir / "launcher.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_FALSE(fs::exists(temporary / "kelmora-install-killed"));
    EXPECT_TRUE(fs::exists(temporary / "kelmora-install-kept" / "backup" / "conf" / "options.ini"));
    EXPECT_TRUE(fs::exists(temporary / "kelmora-install-running" / "client.zip"));
    EXPECT_TRUE(fs::exists(temporary / "other-program"));
    EXPECT_FALSE(fs::exists(dir / "launcher_config.json.tmp-0a1b2c3d"));
    EXPECT_FALSE(fs::exists(client / "version.txt.tmp-ffffffff"));
    EXPECT_TRUE(fs::exists(dir / "notes.tmp-later"));

    auto second = make_core();
    // A second core is refused while the first holds the lock, and it records that it holds
    // nothing.
    EXPECT_FALSE(second->lock_installation_directory());
    EXPECT_FALSE(second->holds_installation_lock());
    // Destroying the first core releases the lock, so the second can take it.
    first.reset();
    EXPECT_TRUE(second->lock_installation_directory());
}

// While another launcher's installation replaces the client (its journal says so), the game is not
// started from it.
TEST_F(Installation, TheGameIsNotStartedWhileAnotherLauncherReplacesTheClient)
{
    write_file(client / "bin" / "Quillmarsh.exe", "half written");
    // Only the journal marks the client as being replaced; its state is replacing.
    write_file(dir / "install_journal.json", R"({"mode": "keep_previous", "state": "replacing", "kept": []})");
    auto core = make_core();
    try {
        // Starting the game must throw, since the client may be half written.
        core->start_kelmora_client();
        ADD_FAILURE() << "started";
    } catch (const LauncherError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The game client is being updated: it can be started once the installation has finished");
    }
}

// The game keeps writing into its protected folders while an update runs (here at every step the
// run reports after the download): nothing it wrote is lost, nothing in them is put back from an
// earlier copy, and links in them stay links, whether they lead somewhere, nowhere, or in a circle.
TEST_F(Installation, WhatTheGameWritesIntoProtectedFoldersDuringAnUpdateIsKept)
{
    write_file(client / "conf" / "options.ini", "player options");
    write_file(client / "characterdata" / "save.dat", "save 0");
    write_file(client / "Kelmora.exe", "old exe");
    const bool links = test::symbolic_links_available();
    if (links) {
        // Links that resolve, lead nowhere, and form a circle between two names.
        fs::create_symlink("options.ini", client / "conf" / "current.ini");
        fs::create_symlink("missing.ini", client / "conf" / "dangling.ini");
        fs::create_symlink("loop_b", client / "conf" / "loop_a");
        fs::create_symlink("loop_a", client / "conf" / "loop_b");
    }
    remember_version("13.30");
    serve_config(direct_config({{"version", "13.40"}}));
    serve_archive(client_archive());

    std::map<std::string, std::string> expected_files{{"options.ini", "player options"}};
    // Download reports (total not 100) and the first milestone at 10 are ignored, so the game
    // writes at 40, 55, 60, 80, 90 and 100.
    const auto game_writes = [&](std::int64_t done, std::int64_t total) {
        if (total != 100 || done < 40) {
            return;
        }
        const std::string name = "written_at_" + std::to_string(done) + ".txt";
        write_file(client / "conf" / name, "during " + std::to_string(done));
        expected_files[name] = "during " + std::to_string(done);
        // Overwritten at each milestone; a final "save 100" shows that no earlier copy was put
        // back.
        write_file(client / "characterdata" / "save.dat", "save " + std::to_string(done));
    };
    auto core = make_core();
    ConsoleCapture console;
    EXPECT_TRUE(core->download_and_install(game_writes));

    EXPECT_EQ(console.lines(), std::vector<std::string>{});
    EXPECT_EQ(expected_files.size(), 7u) << "written at 40, 55, 60, 80, 90 and 100";
    const std::map<std::string, std::string> expected_links =
        links ? std::map<std::string, std::string>{{"current.ini", "options.ini"},
                                                   {"dangling.ini", "missing.ini"},
                                                   {"loop_a", "loop_b"},
                                                   {"loop_b", "loop_a"}}
              : std::map<std::string, std::string>{};
    std::map<std::string, std::string> files_found;
    std::map<std::string, std::string> links_found;
    // directory_iterator does not follow the links, so each one is read as a link.
    for (const auto& entry : fs::directory_iterator(client / "conf")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            links_found[name] = fs::read_symlink(entry.path()).string();
        } else {
            files_found[name] = read_file(entry.path());
        }
    }
    // Every file written during the run survives, and each link keeps its target.
    EXPECT_EQ(files_found, expected_files);
    EXPECT_EQ(links_found, expected_links);
    EXPECT_EQ(read_file(client / "characterdata" / "save.dat"), "save 100");
    EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
    EXPECT_EQ(core->last_version(), "13.40");
    EXPECT_TRUE(temporary_is_empty());
}

// A stop requested at each safe point of an update ends the run there with InstallationCancelled:
// the protected entries and the recorded version stay as they were, and nothing is left in the
// temporary folder. Once the archive has been extracted, the run completes.
TEST_F(Installation, AStopEndsTheRunAtItsNextSafePointAndKeepsTheProtectedEntries)
{
    enum class When
    {
        at_milestone,  // the run reports `milestone` (of 100)
        in_download,   // the first bytes of an archive whose server then stalls have arrived
        in_extraction, // the extraction opens its first file (seen through the file-system seam)
    };
    struct Case
    {
        const char* name;
        When when;
        std::int64_t milestone;
        bool client_untouched;
        bool completes;
    };
    // Stops before the extraction leave the client untouched; a stop after it lets the run
    // complete.
    const Case cases[] = {
        {"before the download", When::at_milestone, 10, true, false},
        {"during a stalled download", When::in_download, 0, true, false},
        {"before the cleaning", When::at_milestone, 40, true, false},
        {"before the extraction", When::at_milestone, 55, true, false},
        // Three files are written on two threads at most: one of them is never begun.
        {"between archive entries", When::in_extraction, 0, true, false},
        {"after the extraction", When::at_milestone, 80, false, true},
    };
    const ZipBuilder archive = client_archive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        write_file(client / "conf" / "options.ini", "player options");
        write_file(client / "minimap" / "map.bin", "player map");
        write_file(client / "Kelmora.exe", "old exe");
        remember_version("13.30");
        serve_config(direct_config({{"version", "13.40"}}));
        if (c.when == When::in_download) {
            // The server sends a first part of an archive and then stalls, so the stop arrives
            // during the download.
            server.serve_stalling("/client.zip", "PK", 100000);
        } else {
            serve_archive(archive);
        }
        const auto before = contents_of(client);

        auto core = make_core();
        std::stop_source stop;
        // The stop is requested at the case's milestone, or at the first download report for the
        // stalled case.
        const auto progress = [&](std::int64_t done, std::int64_t total) {
            const bool milestone = total == 100 && done == c.milestone && c.when == When::at_milestone;
            const bool downloading = total != 100 && c.when == When::in_download;
            if (milestone || downloading) {
                stop.request_stop();
            }
        };
        const std::string client_prefix = client.string();
        // For the extraction case, the first file opened for writing inside the client folder
        // requests the stop; no fault is injected.
        const FaultGuard first_file([&](files::Operation operation, const fs::path& path) -> std::error_code {
            if (c.when == When::in_extraction && operation == files::Operation::open_for_writing &&
                path.string().rfind(client_prefix, 0) == 0) {
                stop.request_stop();
            }
            return {};
        });
        ConsoleCapture console;
        bool completed = false;
        try {
            // A stopped run throws InstallationCancelled, so `completed` stays false.
            completed = core->download_and_install(progress, stop.get_token());
        } catch (const InstallationCancelled& error) {
            EXPECT_EQ(std::string(error.what()), "The installation was cancelled");
            // The cancellation is also reported on the console like any other installation error.
            EXPECT_EQ(console.lines().back(), "Installation error: The installation was cancelled");
        }
        EXPECT_EQ(completed, c.completes);
        EXPECT_FALSE(core->installation_running());
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "player options");
        EXPECT_EQ(read_file(client / "minimap" / "map.bin"), "player map");
        EXPECT_EQ(core->last_version(), c.completes ? "13.40" : "13.30");
        // The before-the-extraction cases must leave the client folder exactly as it was.
        if (c.client_untouched) {
            EXPECT_EQ(contents_of(client), before);
        }
        if (c.completes) {
            EXPECT_EQ(read_file(client / "Kelmora.exe"), "new exe");
        }
        // In every case the run's temporary folder is removed.
        EXPECT_TRUE(temporary_is_empty());
    }
}

TEST_F(Installation, ASecondInstallationWhileOneRunsIsRefused)
{
    client_archive().write(work / "client.zip");
    const std::string archive = read_file(work / "client.zip");
    serve_config(direct_config({{"version", "13.40"}}));
    // The archive is held back until the second call has been refused.
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    bool released = false;
    // The handler marks the request as seen, then blocks until released, for at most 20 seconds,
    // so the first run stays in its download.
    server.on("GET", "/client.zip", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        requested = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        response.set_content(archive, "application/octet-stream");
    });

    auto core = make_core();
    ConsoleCapture console;
    bool first_result = false;
    // The first installation runs on its own thread while this thread makes the second call.
    std::thread first([&] { first_result = core->download_and_install(); });
    {
        std::unique_lock lock(mutex);
        // Waiting for the archive request shows the first run is in progress before the second
        // call.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return requested; });
    }
    EXPECT_TRUE(core->installation_running());
    try {
        core->download_and_install();
        ADD_FAILURE() << "a second installation ran";
    } catch (const LauncherError& error) {
        // The second call throws at once and does not wait for the first.
        EXPECT_EQ(std::string(error.what()), "An installation is already running");
    }
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Releasing the handler lets the first run finish before its result is checked.
    first.join();

    EXPECT_TRUE(first_result);
    // Only the refused call printed anything.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Installation error: An installation is already running"});
    EXPECT_EQ(read_file(client / "version.txt"), "13.40");
    // Only one request reached /client.zip, so the refused call never started a download.
    EXPECT_EQ(server.requests_for("/client.zip").size(), 1u);
}

} // namespace
} // namespace kelmora
