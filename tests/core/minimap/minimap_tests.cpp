/*
 * Exercises minimap pack installation. install_minimap_pack downloads a zip from the service path
 * for the pack key and reports progress. It moves an existing minimap folder to minimap_backup_
 * plus the clock's seconds and extracts only the pack's minimap/ entries into the client folder.
 * MinimapSetup gives each case its own installation folder, fixture server and temporary folder,
 * and a fixed clock makes the backup name known. Further cases cover failures before and after the
 * move, cancellation through the request's stop token, and LauncherCore running only one
 * installation at a time.
 */
#include "minimap/minimap.h"

#include "launcher_core.h"

#include "base/clock.h"
#include "net/http_session.h"

#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ClockGuard;
using test::EnvGuard;
using test::FixtureServer;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using test::ZipBuilder;

// 2024-05-06 07:08:09 UTC.
constexpr long long fixed_seconds = 1714979289;

// An installation directory, a minimap service on a fixture server under "/mm", and a temporary
// folder of its own, so a test sees every temporary file a pack installation leaves.
struct MinimapSetup
{
    MinimapSetup()
    {
        // The temporary folder exists before the environment points at it, so downloads have
        // somewhere to go and the emptiness checks see only this setup's files.
        fs::create_directories(temp());
        env.set_temp_dir(temp().string());
    }

    fs::path kelmora() const { return dir / "kelmora"; }
    fs::path client() const { return kelmora() / "client"; }
    // Under the test directory but outside kelmora(), so temporary files never appear in the
    // installation tree comparisons.
    fs::path temp() const { return dir / "tmp"; }

    // The floor file's text names the tag, so a test can tell which pack was extracted; the stored
    // 20000-byte entry makes the body longer than one 8192-byte progress step, and the two
    // escaping names must never be written.
    std::string pack_bytes(const std::string& tag) const
    {
        const fs::path zip = dir / ("pack-" + tag + ".zip");
        ZipBuilder()
            .folder("minimap")
            .file("minimap/floor-07.map", "floor 7 of " + tag)
            .file("minimap/markers/marks.dat", std::string(20000, 'm'), ZipBuilder::Method::stored)
            .file("../outside.txt", "must not leave the client folder")
            .file("/absolute.txt", "must not leave the client folder")
            .write(zip);
        // The zip itself stays in the test directory, outside the temporary folder.
        return read_file(zip);
    }

    // The time-out is one no fixture reaches on a busy machine; a test of a stalling service shortens it.
    MinimapRequest request(const std::string& key, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        MinimapRequest request;
        request.service_url = server.url("/mm");
        request.pack_key = key;
        request.kelmora_dir = kelmora().string();
        request.timeout = timeout;
        return request;
    }

    // Declared first, so the directory is built before and destroyed after the server and the
    // environment guard that use its paths.
    TempDir dir;
    FixtureServer server;
    EnvGuard env;
    net::HttpSession session;
};

// Each pack from its own path, with a plain GET; the body's progress; an earlier minimap moved to
// its backup name; the new one extracted into the client folder, nothing outside it.
TEST(MinimapPack, DownloadsEachPackFromItsPathAndKeepsTheEarlierMinimap)
{
    struct Case
    {
        std::string key;
        std::string path;
        bool earlier_minimap;
    };
    const std::vector<Case> cases = {
        {"with-markers", "/downloads/minimap-with-markers", true},
        {"without-markers", "/downloads/minimap-without-markers", false},
        {"with-grid-overlay-and-poi-markers", "/downloads/minimap-with-grid-overlay-and-poi-markers", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        MinimapSetup setup;
        // 900 ms past a whole second, so the backup name must use the whole seconds of the clock,
        // fixed_seconds, not a rounded-up value.
        ClockGuard clock(Clock::from_time_t(fixed_seconds) + std::chrono::milliseconds(900));
        const std::string pack = setup.pack_bytes(c.key);
        setup.server.serve("/mm" + c.path, pack, "application/zip");
        // A file outside minimap/ that the installation must leave untouched; it appears in the
        // expected tree below.
        write_file(setup.client() / "conf" / "options.ini", "mine");
        if (c.earlier_minimap) {
            write_file(setup.client() / "minimap" / "my-marks.dat", "player's marks");
        }

        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        std::vector<std::string> events;
        MinimapProgress report;
        report.downloaded = [&](std::int64_t received, std::int64_t total) {
            progress.emplace_back(received, total);
            // Collapses the many download reports into one event, so the event list shows only the
            // order of the phases.
            if (events.empty() || events.back() != "downloading") {
                events.push_back("downloading");
            }
        };
        // Records whether the old minimap is still in place when extraction starts; the expected
        // events require it to be gone by then.
        report.extracting = [&] {
            events.push_back("extracting with " + std::string(fs::exists(setup.client() / "minimap") ? "" : "no ") +
                             "minimap in place");
        };
        install_minimap_pack(setup.session, setup.request(c.key), report);

        const auto requests = setup.server.requests();
        // Exactly one request: no probe or retry before the GET.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/mm" + c.path);
        EXPECT_EQ(requests[0].header("User-Agent"), net::HttpSession::default_user_agent());
        EXPECT_EQ(requests[0].header("Accept"), "*/*");

        const auto size = static_cast<std::int64_t>(pack.size());
        ASSERT_FALSE(progress.empty());
        // The last report's received count equals the total, the body's Content-Length.
        EXPECT_EQ(progress.back(), std::make_pair(size, size));
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].second, size);
            // Every report carries the same total, and each advances the received count by at most
            // 8192 bytes over the one before.
            EXPECT_LE(progress[i].first - (i ? progress[i - 1].first : 0), 8192);
        }
        EXPECT_EQ(events, (std::vector<std::string>{"downloading", "extracting with no minimap in place"}));

        // tree_of lists folders with a trailing slash; the pack's explicit folder and the nested
        // markers folder both appear, and nothing of the two escaping entries does.
        std::set<std::string> expected = {"conf/",
                                          "conf/options.ini",
                                          "minimap/",
                                          "minimap/floor-07.map",
                                          "minimap/markers/",
                                          "minimap/markers/marks.dat"};
        const std::string backup = "minimap_backup_" + std::to_string(fixed_seconds);
        if (c.earlier_minimap) {
            expected.insert({backup + "/", backup + "/my-marks.dat"});
            EXPECT_EQ(read_file(setup.client() / backup / "my-marks.dat"), "player's marks");
        }
        EXPECT_EQ(tree_of(setup.client()), expected);
        EXPECT_EQ(read_file(setup.client() / "minimap" / "floor-07.map"), "floor 7 of " + c.key);
        // ../outside.txt would land directly in the kelmora folder, one level above client.
        EXPECT_EQ(tree_of(setup.kelmora()).count("outside.txt"), 0u);
        // A successful installation also removes the downloaded zip.
        EXPECT_TRUE(fs::is_empty(setup.temp())) << "the temporary pack was left behind";
    }
}

// Without Content-Length the pack installs without a single progress report.
TEST(MinimapPack, WithoutContentLengthInstallsWithoutProgress)
{
    MinimapSetup setup;
    // serve_chunked sends no Content-Length, so no total is known; downloaded is never called, yet
    // extracting still runs.
    setup.server.serve_chunked("/mm/downloads/minimap-without-markers", setup.pack_bytes("chunked"));
    int reports = 0;
    bool extracted = false;
    MinimapProgress report;
    report.downloaded = [&](std::int64_t, std::int64_t) { ++reports; };
    report.extracting = [&] { extracted = true; };

    install_minimap_pack(setup.session, setup.request("without-markers"), report);

    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(extracted);
    EXPECT_EQ(read_file(setup.client() / "minimap" / "floor-07.map"), "floor 7 of chunked");
}

// A pack writes below minimap/ only: one that also carries the game's executable or the player's
// settings (a compromised service) cannot replace what PLAY starts.
TEST(MinimapPack, WritesNothingOutsideTheMinimapFolder)
{
    MinimapSetup setup;
    write_file(setup.client() / "bin" / "Quillmarsh.exe", "the real game");
    write_file(setup.client() / "conf" / "options.ini", "player options");
    const fs::path zip = setup.dir / "hostile.zip";
    // Each entry outside minimap/ must be skipped, including minimap_backup_1/x, whose name merely
    // begins with "minimap", so the check has to include the slash.
    ZipBuilder()
        .file("minimap/floor-07.map", "floor 7")
        .file("bin/Quillmarsh.exe", "not the game")
        .file("conf/options.ini", "not the player's")
        .file("minimap_backup_1/x", "not a backup")
        .write(zip);
    setup.server.serve("/mm/downloads/minimap-with-markers", read_file(zip), "application/zip");
    test::ConsoleCapture console;

    // An empty MinimapProgress: the installation must run with no callbacks set.
    install_minimap_pack(setup.session, setup.request("with-markers"), {});

    EXPECT_EQ(read_file(setup.client() / "minimap" / "floor-07.map"), "floor 7");
    EXPECT_EQ(read_file(setup.client() / "bin" / "Quillmarsh.exe"), "the real game");
    EXPECT_EQ(read_file(setup.client() / "conf" / "options.ini"), "player options");
    EXPECT_FALSE(fs::exists(setup.client() / "minimap_backup_1"));
    // One line per skipped entry, in archive order, and nothing else is printed.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "Skipped bin/Quillmarsh.exe: a minimap pack only writes into minimap/",
                                   "Skipped conf/options.ini: a minimap pack only writes into minimap/",
                                   "Skipped minimap_backup_1/x: a minimap pack only writes into minimap/",
                               }));
}

// Failures before the old minimap is moved leave the installation exactly as it was; a failure
// after it leaves the backup in place. The temporary pack never stays.
TEST(MinimapPack, FailuresLeaveThePlayersMinimapAndNoTemporaryFile)
{
    const std::string path = "/mm/downloads/minimap-with-markers";
    struct Case
    {
        std::string name;
        std::function<void(MinimapSetup&)> setup;
        std::string key;
        std::string error_start;
        bool old_minimap_moved;
    };
    // error_start is the expected beginning of the LauncherError message; the HTML case's empty
    // one accepts any message, because find("") returns 0.
    const std::vector<Case> cases = {
        {"404", [&](MinimapSetup& s) { s.server.serve(path, "gone", "text/plain", 404); }, "with-markers", "HTTP 404",
         false},
        {"HTML page with status 200",
         [&](MinimapSetup& s) { s.server.serve(path, "<html>maintenance</html>", "text/html"); }, "with-markers", "",
         false},
        {"transfer broken off",
         [&](MinimapSetup& s) { s.server.serve_broken(path, s.pack_bytes("x").substr(0, 100), 5000); }, "with-markers",
         "the transfer broke off", false},
        {"stalling service",
         [&](MinimapSetup& s) { s.server.serve_stalling(path, s.pack_bytes("x").substr(0, 100), 5000); },
         "with-markers", "timed out", false},
        {"unknown pack", [](MinimapSetup&) {}, "with-everything", "Unknown minimap pack: with-everything", false},
        {"backup name taken",
         [&](MinimapSetup& s) {
             // The clock is fixed at fixed_seconds, so a file already holding that backup name
             // makes the move fail while the minimap stays where it was.
             s.server.serve(path, s.pack_bytes("x"), "application/zip");
             write_file(s.client() / ("minimap_backup_" + std::to_string(fixed_seconds)), "earlier backup");
         },
         "with-markers", "Could not move", false},
        {"damaged entry",
         [&](MinimapSetup& s) {
             // A damaged entry fails only during extraction, after the old minimap was moved, so
             // this is the one case that expects the backup.
             ZipBuilder().damaged("minimap/floor-07.map", std::string(3000, 'f')).write(s.dir / "damaged.zip");
             s.server.serve(path, read_file(s.dir / "damaged.zip"), "application/zip");
         },
         "with-markers", "Could not extract minimap/floor-07.map", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinimapSetup setup;
        ClockGuard clock(Clock::from_time_t(fixed_seconds));
        c.setup(setup);
        // Written after c.setup, so before also records whatever the case placed, such as the
        // taken backup name.
        write_file(setup.client() / "minimap" / "my-marks.dat", "player's marks");
        const auto before = tree_of(setup.kelmora());

        try {
            // Only the stalling case gets a one-second time-out; the others keep 60 s so that each
            // fails for its own reason rather than by timing out.
            const bool stalls = c.error_start == "timed out";
            install_minimap_pack(setup.session,
                                 setup.request(c.key, stalls ? std::chrono::seconds(1) : std::chrono::seconds(60)), {});
            ADD_FAILURE() << "the installation succeeded";
        } catch (const LauncherError& error) {
            EXPECT_EQ(std::string(error.what()).find(c.error_start), 0u) << error.what();
        }

        const std::string backup = "minimap_backup_" + std::to_string(fixed_seconds);
        if (c.old_minimap_moved) {
            EXPECT_EQ(read_file(setup.client() / backup / "my-marks.dat"), "player's marks");
            EXPECT_FALSE(fs::exists(setup.client() / "minimap" / "my-marks.dat"));
        } else {
            // Nothing moved: the whole installation tree, including the player's minimap, matches
            // its earlier listing.
            EXPECT_EQ(tree_of(setup.kelmora()), before);
        }
        // Every failure, before or after the move, removes the temporary pack.
        EXPECT_TRUE(fs::is_empty(setup.temp())) << "the temporary pack was left behind";
        // At most one request, so no failure is retried; the unknown pack sends none.
        EXPECT_LE(setup.server.requests().size(), 1u);
    }
}

// A caller that asks to stop ends a download that waits for data: the service, held until the
// installation has returned, must still be held then (its own limit is 30 s, the request's 60 s).
// Nothing has been moved.
TEST(MinimapPack, StopsADownloadThatWaitsForDataWhenItsCallerAsksTo)
{
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    bool held_to_its_limit = false;
    std::stop_source stop;
    MinimapSetup setup;
    setup.server.on("GET", "/mm/downloads/minimap-with-markers", [&](const auto&, auto& res) {
        // Announces 5000 bytes but sends only "PK" and then requests the stop; the next chunk
        // waits up to 30 s for the test to release it and then ends the response.
        res.set_content_provider(5000, "application/zip", [&](std::size_t offset, std::size_t, auto& sink) {
            if (offset == 0) {
                sink.write("PK", 2);
                // The caller asks to stop once the service is answering.
                stop.request_stop();
                return true;
            }
            std::unique_lock lock(mutex);
            // True only if the 30-second wait ran out, meaning the installation had not returned
            // by then.
            held_to_its_limit = !released_cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
            return false;
        });
    });
    write_file(setup.client() / "minimap" / "my-marks.dat", "player's marks");
    const auto before = tree_of(setup.kelmora());
    auto request = setup.request("with-markers");
    // 60 s is above the service's 30 s hold, so only the stop request can end the download before
    // the service gives up.
    request.timeout = std::chrono::seconds(60);
    request.stop = stop.get_token();

    EXPECT_THROW(install_minimap_pack(setup.session, request, {}), InstallationCancelled);
    {
        // Read the flag under the mutex, then release the provider so its server thread ends.
        std::lock_guard lock(mutex);
        EXPECT_FALSE(held_to_its_limit) << "the download ended only when the service gave up";
        released = true;
    }
    released_cv.notify_all();
    // Cancelled during the download, so the old minimap was never moved and no temporary file
    // remains.
    EXPECT_EQ(tree_of(setup.kelmora()), before);
    EXPECT_TRUE(fs::is_empty(setup.temp()));
}

// Asked to stop once the extraction begins, it stops before the first entry: the old minimap
// stays under its backup name, no file of the pack is written.
TEST(MinimapPack, StopsBetweenArchiveEntriesWhenItsCallerAsksTo)
{
    MinimapSetup setup;
    setup.server.serve("/mm/downloads/minimap-with-markers", setup.pack_bytes("x"), "application/zip");
    write_file(setup.client() / "minimap" / "my-marks.dat", "player's marks");
    std::stop_source stop;
    MinimapProgress report;
    // Requested from the extracting callback, which runs after the old minimap has been moved, so
    // the check between entries must fire before the first entry is written.
    report.extracting = [&] { stop.request_stop(); };
    auto request = setup.request("with-markers");
    request.stop = stop.get_token();

    EXPECT_THROW(install_minimap_pack(setup.session, request, report), InstallationCancelled);
    // No minimap folder at all: the old one is under its backup name and no pack entry was
    // written.
    EXPECT_FALSE(fs::exists(setup.client() / "minimap"));
    EXPECT_TRUE(fs::is_empty(setup.temp()));
}

// A second pack chosen while the first still downloads: its installation waits until the first
// has ended, so the two never move and fill the minimap folder together.
TEST(MinimapPack, InstallsOnePackAtATime)
{
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    MinimapSetup setup;
    const std::string first_pack = setup.pack_bytes("first");
    setup.server.on("GET", "/mm/downloads/minimap-with-markers", [&](const auto&, auto& res) {
        // Holds the whole first pack for up to 30 s until the test releases it, then sends
        // everything from offset onwards.
        res.set_content_provider(first_pack.size(), "application/zip",
                                 [&](std::size_t offset, std::size_t, auto& sink) {
                                     std::unique_lock lock(mutex);
                                     released_cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
                                     sink.write(first_pack.data() + offset, first_pack.size() - offset);
                                     return true;
                                 });
    });
    // The second pack's request notes whether the first had been let go when it came.
    std::atomic<bool> second_came_early{false};
    const std::string second_pack = setup.pack_bytes("second");
    setup.server.on("GET", "/mm/downloads/minimap-without-markers", [&](const auto&, auto& res) {
        {
            std::lock_guard lock(mutex);
            // True when the second pack's request reaches the server while the first pack is still
            // held back.
            second_came_early = !released;
        }
        res.set_content(second_pack, "application/zip");
    });
    write_file(setup.client() / "minimap" / "my-marks.dat", "player's marks");
    std::atomic<int> ticks{0};
    // Each clock read advances one second, so the two installations get different backup names.
    set_clock_for_testing([&] { return Clock::from_time_t(fixed_seconds + ticks++); });
    CoreOptions options;
    // LauncherCore builds the request itself from the deployment's service URL and the
    // installation folder.
    options.deployment.minimap_service_url = setup.server.url("/mm");
    options.executable_dir = (setup.dir / "exe").string();
    LauncherCore core(setup.kelmora().string(), options);

    std::string first_error, second_error;
    std::thread first([&] {
        try {
            core.install_minimap_pack("with-markers", {});
        } catch (const std::exception& error) {
            first_error = error.what();
        }
    });
    // Starts the second installation only once the first one's request has reached the server.
    while (setup.server.requests().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread second([&] {
        try {
            core.install_minimap_pack("without-markers", {});
        } catch (const std::exception& error) {
            second_error = error.what();
        }
    });
    // A second installation that did not wait would send its request in this pause; the check below
    // reads the order of events, so a busy machine can only hide the fault, never invent one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    first.join();
    second.join();
    set_clock_for_testing({});

    // The first pack was released only after the 300 ms pause, so a second request before that
    // shows the two ran together.
    EXPECT_FALSE(second_came_early) << "the second installation began while the first ran";
    EXPECT_EQ(first_error, "");
    EXPECT_EQ(second_error, "");
    EXPECT_EQ(read_file(setup.client() / "minimap" / "floor-07.map"), "floor 7 of second");
    // Exactly two backups are expected: the player's marks moved aside by the first installation,
    // and the first pack's floor file moved aside by the second.
    std::set<std::string> backups;
    for (const auto& entry : fs::directory_iterator(setup.client())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("minimap_backup_", 0) == 0) {
            backups.insert(read_file(entry.path() / "my-marks.dat") + read_file(entry.path() / "floor-07.map"));
        }
    }
    EXPECT_EQ(backups, (std::set<std::string>{"player's marks", "floor 7 of first"}));
}

} // namespace
} // namespace kelmora
