/*
 * Drives the launcher's minimap download through its window and through the bare minimap job,
 * against a fixture server that stands in for the minimap service. Each test builds a
 * MinimapWindow, serves the pack (or a failure) at the pack's path, selects entry 3 of the combo
 * and clicks the download button, then checks the texts the window shows, the one recorded prompt
 * and the files on disk. Status texts are read back from the captured console, so the echo must be
 * switched on before the window is built. MinimapRun runs the same job synchronously on the test
 * thread, to check the order of its reports without the window.
 */
#include "gui_support.h"

#include "window_jobs.h"

#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::ClockGuard;
using kelmora::test::ConsoleCapture;
using kelmora::test::FixtureServer;
using kelmora::test::read_file;
using kelmora::test::tree_of;
using kelmora::test::write_file;
using kelmora::test::ZipBuilder;

// Clock value the tests pin with ClockGuard; the player's old minimap is moved to
// "minimap_backup_" followed by this number in seconds.
constexpr long long fixed_seconds = 1714979289;
// Where the pack for key "with-grid-overlay-and-poi-markers" is fetched: the service URL "/mm",
// then "/downloads/minimap-" and the key, as the other keys' paths below also follow.
const std::string grid_path = "/mm/downloads/minimap-with-grid-overlay-and-poi-markers";

std::string pack_bytes(const fs::path& folder)
{
    // Builds a real archive in the given folder with one floor file and one 30000-byte entry, and
    // returns the archive's bytes so that they can be served.
    ZipBuilder()
        .folder("minimap")
        .file("minimap/floor-07.map", "new floor 7")
        .file("minimap/marks.dat", std::string(30000, 'm'), ZipBuilder::Method::stored)
        .write(folder / "pack.zip");
    return read_file(folder / "pack.zip");
}

// A sandboxed launcher whose minimap service is a fixture server, with an installed minimap of
// the player's own. Its status texts are echoed on the console (KELMORA_ECHO_WINDOW_TEXT).
struct MinimapWindow
{
    // The order matters: the echo variable and TMPDIR are set before the window exists, so that it
    // echoes its status texts and its temporary files land in the sandbox's tmp folder, which the
    // failure test checks for leftovers.
    MinimapWindow()
    {
        sandbox.env.set("KELMORA_ECHO_WINDOW_TEXT", "1");
        sandbox.record_installed_version();
        write_file(sandbox.installation() / "client" / "minimap" / "my-marks.dat", "player's marks");
        fs::create_directories(sandbox.dir / "tmp");
        sandbox.env.set("TMPDIR", (sandbox.dir / "tmp").string());
        CoreOptions options = sandbox.options();
        options.deployment.minimap_service_url = server.url("/mm");
        // A long request time-out, so that the closing test can show the worker stops well before
        // it.
        options.services.minimap_timeout = std::chrono::seconds(60);
        window = std::make_unique<GamingLauncher>(options);
        disarm_startup_check(*window);
        // Installed right after construction, so that every prompt shown later is recorded instead
        // of opened.
        prompts = &RecordingPrompts::install(*window);
        combo = child<QComboBox>(*window, "minimap_combo");
        button = child<QPushButton>(*window, "download_minimap_btn");
    }

    bool wait_for_box()
    {
        // False if no prompt has been recorded within 20000 ms.
        return QTest::qWaitFor([&] { return !prompts->messages.empty(); }, 20000);
    }

    fs::path client() const { return sandbox.installation() / "client"; }

    // The status texts shown so far, in order.
    QStringList statuses() const
    {
        QStringList texts;
        for (const auto& line : console.lines()) {
            // A prefix test: rfind from position 0 matches only at the start; the 8 characters of
            // "status: " are then cut off.
            if (line.rfind("status: ", 0) == 0) {
                texts << QString::fromStdString(line.substr(8));
            }
        }
        return texts;
    }

    // Members are destroyed in reverse order, so the window goes first, before the console
    // capture, the server and the sandbox it uses.
    Sandbox sandbox;
    FixtureServer server;
    ConsoleCapture console;
    std::unique_ptr<GamingLauncher> window;
    // These three point into the window and are owned by it.
    RecordingPrompts* prompts = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* button = nullptr;
};

TEST(MinimapFlow, SelectingAPackEnablesTheButtonAndDownloadingInstallsIt)
{
    MinimapWindow w;
    ClockGuard clock(Clock::from_time_t(fixed_seconds));
    w.server.serve(grid_path, pack_bytes(w.sandbox.dir.path()), "application/zip");
    EXPECT_FALSE(w.button->isEnabled());

    // Entry 3 is the grid pack; entry 0 selects nothing, which disables the button and adds no log
    // line.
    w.combo->setCurrentIndex(3);
    EXPECT_TRUE(w.button->isEnabled());
    EXPECT_EQ(log_lines(*w.window).last(), "🗺️ Selected minimap: With Grid & POI");
    w.combo->setCurrentIndex(0);
    EXPECT_FALSE(w.button->isEnabled());
    EXPECT_EQ(log_lines(*w.window).last(), "🗺️ Selected minimap: With Grid & POI") << "index 0 logs nothing";
    w.combo->setCurrentIndex(3);

    w.button->click();
    // Disabled from the click on, so the same pack cannot be started twice while it downloads.
    EXPECT_FALSE(w.button->isEnabled());
    ASSERT_TRUE(w.wait_for_box());

    ASSERT_EQ(w.prompts->messages.size(), 1u);
    const auto& box = w.prompts->messages[0];
    EXPECT_EQ(box.kind, Prompts::Kind::information);
    EXPECT_EQ(box.title, "Success");
    EXPECT_EQ(box.text, "Minimap has been installed successfully!");
    EXPECT_EQ(box.status, "✅ Minimap installed!");
    EXPECT_TRUE(box.progress_shown) << "the bar is hidden only once the box has been closed";
    EXPECT_EQ(log_lines(*w.window).last(), "✅ Minimap installed successfully!");
    EXPECT_TRUE(child<QProgressBar>(*w.window, "progress_bar")->isHidden());
    // After a successful install the selection returns to entry 0, which leaves the button
    // disabled again.
    EXPECT_EQ(w.combo->currentIndex(), 0);
    EXPECT_FALSE(w.button->isEnabled());

    ASSERT_EQ(w.server.requests().size(), 1u);
    EXPECT_EQ(w.server.requests()[0].target, grid_path);
    // The backup folder is named from the pinned clock, and it holds the file the player had
    // before.
    const std::string backup = "minimap_backup_" + std::to_string(fixed_seconds);
    EXPECT_EQ(read_file(w.client() / backup / "my-marks.dat"), "player's marks");
    EXPECT_EQ(read_file(w.client() / "minimap" / "floor-07.map"), "new floor 7");
}

// A 404 touches nothing; a pack that is no ZIP archive or whose transfer breaks off leaves the
// player's minimap where it was. The reason reaches the log, the pack stays selected, and the
// button is back: a second try with the same selection installs the pack once it is served.
TEST(MinimapFlow, AFailedDownloadReportsItAndKeepsTheSelection)
{
    struct Case
    {
        const char* name;
        std::function<void(FixtureServer&)> serve;
        // The whole failure after "❌ Download failed: ", {url} standing for the pack's address.
        const char* reason_pattern;
        // 3 for the 404, which arrives before any progress; 4 when one progress text comes between
        // the start and the failure.
        qsizetype statuses; // the status texts shown, the download's progress included
    };
    const Case cases[] = {
        {"404", [](FixtureServer& s) { s.serve(grid_path, "no such pack", "text/plain", 404); },
         "HTTP 404 Not Found from {url}", 3},
        {"not a ZIP archive",
         [](FixtureServer& s) { s.serve(grid_path, "<html><body>Down for maintenance</body></html>", "text/html"); },
         "Could not open archive .+\\.zip: Not a zip archive", 4},
        {"the transfer breaks off", [](FixtureServer& s) { s.serve_broken(grid_path, "PK", 50000); },
         "the transfer broke off: .+ \\({url}\\)", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinimapWindow w;
        c.serve(w.server);
        const auto before = tree_of(w.sandbox.installation());
        w.combo->setCurrentIndex(3);
        w.button->click();
        ASSERT_TRUE(w.wait_for_box());

        // The job's failure shows first, then the end of the download.
        const QStringList statuses = w.statuses();
        ASSERT_EQ(statuses.size(), c.statuses);
        EXPECT_EQ(statuses.first(), "🗺️ Downloading with-grid-overlay-and-poi-markers minimap...");
        if (c.statuses == 4) {
            EXPECT_TRUE(statuses[1].startsWith("🗺️ Downloading: ")) << statuses[1].toStdString();
        }
        // The job's failure is second to last, because the window's own "Minimap download failed"
        // text follows it.
        const QString failure = statuses[statuses.size() - 2];
        // Escaped, because the URL holds dots and other characters that a regular expression would
        // read as operators.
        const QString url = QRegularExpression::escape(QString::fromStdString(w.server.url(grid_path)));
        // Anchored at both ends, with the reason captured as group 1, so that the same text can
        // then be checked in the box and the log.
        const QRegularExpression match(QStringLiteral("^❌ Download failed: (") +
                                       QString::fromUtf8(c.reason_pattern).replace("{url}", url) + ")$");
        const QRegularExpressionMatch matched = match.match(failure);
        ASSERT_TRUE(matched.hasMatch()) << failure.toStdString();
        const QString reason = matched.captured(1);
        EXPECT_EQ(statuses.last(), "❌ Minimap download failed");
        // The reason follows the box's text and the log line, once.
        ASSERT_EQ(w.prompts->messages.size(), 1u);
        const auto& box = w.prompts->messages[0];
        EXPECT_EQ(box.kind, Prompts::Kind::critical);
        EXPECT_EQ(box.title, "Download Error");
        EXPECT_EQ(box.text, "Failed to download minimap!\n\n" + reason);
        EXPECT_EQ(box.status, "❌ Minimap download failed");
        const QStringList log = log_lines(*w.window);
        EXPECT_EQ(log.last(), "❌ Minimap download failed: " + reason);
        // filter counts the lines that contain the reason, so it must have been logged exactly
        // once.
        EXPECT_EQ(log.filter(reason).size(), 1);
        EXPECT_EQ(w.combo->currentIndex(), 3);
        EXPECT_TRUE(w.button->isEnabled());
        EXPECT_EQ(tree_of(w.sandbox.installation()), before);
        EXPECT_EQ(temporary_files(w.sandbox.dir / "tmp"), std::vector<std::string>{});

        // The same selection and button retried, now against a valid pack; the server must have
        // seen both requests.
        w.server.serve(grid_path, pack_bytes(w.sandbox.dir.path()), "application/zip");
        w.button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.prompts->messages.size() == 2; }, 20000));
        EXPECT_EQ(w.prompts->messages[1].title, "Success");
        EXPECT_EQ(read_file(w.client() / "minimap" / "floor-07.map"), "new floor 7");
        EXPECT_EQ(w.server.requests_for(grid_path).size(), 2u);
    }
}

TEST(MinimapFlow, DownloadingWithoutASelectionAsksForOne)
{
    MinimapWindow w;
    // Called directly, since the button stays disabled without a selection.
    w.window->download_selected_minimap();

    ASSERT_EQ(w.prompts->messages.size(), 1u);
    EXPECT_EQ(w.prompts->messages[0].kind, Prompts::Kind::warning);
    EXPECT_EQ(w.prompts->messages[0].title, "Selection Required");
    EXPECT_EQ(w.prompts->messages[0].text, "Please select a minimap type first!");
    // A download would have been a job from the click on.
    EXPECT_EQ(w.window->busy_state(), BusyState::idle);
    EXPECT_TRUE(w.server.requests().empty());
}

// Closing the window while the service stalls: the worker stops long before the request's own
// time-out (60 s here), nothing more reaches the window, and it goes without a crash.
TEST(MinimapFlow, ClosingTheWindowStopsARunningDownload)
{
    MinimapWindow w;
    // The server answers but holds the transfer; waiting for its first request makes sure the job
    // is already in flight when the window closes.
    w.server.serve_stalling(grid_path, "PK", 50000);
    const auto before = tree_of(w.sandbox.installation());
    w.combo->setCurrentIndex(3);
    w.button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.server.requests().empty(); }, 20000));

    EXPECT_EQ(w.window->busy_state(), BusyState::minimap);
    w.window->close();
    // Once the job's thread has ended, all it reported has been queued: carried out now, none of
    // it may reach the closed window.
    EXPECT_TRUE(w.window->stop_jobs(std::chrono::seconds(15)));
    // Delivers whatever the stopped job posted before its thread ended, so that any late prompt
    // would show up here.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w.prompts->messages.empty()) << "the stopped run's failure reached the closed window";
    w.window.reset();
    // Checked after the window is gone: the stopped download left the installation as it was.
    EXPECT_EQ(tree_of(w.sandbox.installation()), before);
}

// The minimap job run on the test's thread: what it reports, in order, and how it ends.
struct MinimapRun
{
    // A default-constructed std::stop_token has no stop state, so no stop is ever requested.
    // reporter is declared before result and so is constructed first, as the initializer of result
    // needs it.
    MinimapRun(const MinimapWindow& w, const std::string& key)
        : result(run_job(minimap_job(w.window->shared_core(), key), std::stop_token(), reporter))
    {}

    RecordingReporter reporter;
    JobResult<bool> result;
};

TEST(MinimapJob, ReportsEachStepAndEndsWithItsResult)
{
    MinimapWindow w;
    const std::string pack = pack_bytes(w.sandbox.dir.path());
    w.server.serve(grid_path, pack, "application/zip");
    // Served chunked, so the response carries no Content-Length and the job cannot compute a
    // percentage.
    w.server.serve_chunked("/mm/downloads/minimap-with-markers", pack);

    {
        SCOPED_TRACE("with Content-Length");
        ClockGuard clock(Clock::from_time_t(fixed_seconds));
        MinimapRun run(w, "with-grid-overlay-and-poi-markers");
        const QStringList& statuses = run.reporter.statuses;
        ASSERT_GE(statuses.size(), 4);
        EXPECT_EQ(statuses.first(), "🗺️ Downloading with-grid-overlay-and-poi-markers minimap...");
        EXPECT_EQ(statuses.last(), "📂 Extracting minimap...");
        EXPECT_EQ(statuses[statuses.size() - 2], "🗺️ Downloading: 100.0%");
        const QRegularExpression percent(QStringLiteral("^🗺️ Downloading: \\d{1,3}\\.\\d%$"));
        // Every text between the first and the last is a percentage with one decimal, for example
        // "🗺️ Downloading: 42.5%".
        for (qsizetype i = 1; i + 1 < statuses.size(); ++i) {
            EXPECT_TRUE(percent.match(statuses[i]).hasMatch()) << statuses[i].toStdString();
        }
        // Each percentage comes with its status text, the value first.
        ASSERT_EQ(run.reporter.percents.size(), static_cast<std::size_t>(statuses.size() - 2));
        for (std::size_t i = 0; i < run.reporter.percents.size(); ++i) {
            const double value = run.reporter.percents[i];
            const qsizetype at = run.reporter.events.indexOf(QStringLiteral("progress ") + QString::number(value));
            ASSERT_GE(at, 0);
            // Each "progress" event is followed directly by its status text, with the value
            // formatted to one decimal.
            EXPECT_EQ(run.reporter.events.value(at + 1),
                      QStringLiteral("status 🗺️ Downloading: %1%").arg(value, 0, 'f', 1));
        }
        EXPECT_EQ(run.reporter.percents.back(), 100.0);
        ASSERT_TRUE(run.result.ok());
        EXPECT_TRUE(run.result.value());
    }
    {
        SCOPED_TRACE("without Content-Length");
        ClockGuard clock(Clock::from_time_t(fixed_seconds + 1));
        MinimapRun run(w, "with-markers");
        // Without a length, only the start and extraction texts are reported, and no progress
        // events at all.
        EXPECT_EQ(run.reporter.events, QStringList({"status 🗺️ Downloading with-markers minimap...",
                                                    "status 📂 Extracting minimap..."}));
        ASSERT_TRUE(run.result.ok());
        EXPECT_TRUE(run.result.value());
    }
    {
        SCOPED_TRACE("failure");
        // Nothing is served at this key's path, so the fixture answers 404; the job reports its
        // start and returns the error, not false.
        MinimapRun run(w, "without-markers");
        const QString url = QString::fromStdString(w.server.url("/mm/downloads/minimap-without-markers"));
        EXPECT_EQ(run.reporter.events, QStringList({"status 🗺️ Downloading without-markers minimap..."}));
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error(), "HTTP 404 Not Found from " + url);
    }
}

// A key that names no pack ends the job at once, false and without a report.
TEST(MinimapJob, AnUnknownPackEndsAtOnceWithoutAReport)
{
    MinimapWindow w;
    // The empty key is handled like an unknown one: no report, a result of false, and no request
    // made.
    for (const char* key : {"with-everything", ""}) {
        SCOPED_TRACE(key);
        MinimapRun run(w, key);
        EXPECT_EQ(run.reporter.events, QStringList());
        ASSERT_TRUE(run.result.ok());
        EXPECT_FALSE(run.result.value());
    }
    EXPECT_TRUE(w.server.requests().empty());
}

} // namespace
} // namespace kelmora::gui::test
