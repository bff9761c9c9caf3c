#include "gui_support.h"

#include "download_thread.h"

#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <filesystem>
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

constexpr long long fixed_seconds = 1714979289;
const std::string grid_path = "/mm/downloads/minimap-with-grid-overlay-and-poi-markers";

std::string pack_bytes(const fs::path& folder)
{
    ZipBuilder()
        .folder("minimap")
        .file("minimap/floor-07.map", "new floor 7")
        .file("minimap/marks.dat", std::string(30000, 'm'), ZipBuilder::Method::stored)
        .write(folder / "pack.zip");
    return read_file(folder / "pack.zip");
}

// A sandboxed launcher whose minimap service is a fixture server, with an installed minimap of
// the player's own.
struct MinimapWindow
{
    MinimapWindow()
    {
        sandbox.record_installed_version();
        write_file(sandbox.installation() / "client" / "minimap" / "my-marks.dat", "player's marks");
        fs::create_directories(sandbox.dir / "tmp");
        sandbox.env.set("TMPDIR", (sandbox.dir / "tmp").string());
        CoreOptions options = sandbox.options();
        options.deployment.minimap_service_url = server.url("/mm");
        options.services.minimap_timeout = std::chrono::seconds(60);
        window = std::make_unique<GamingLauncher>(options);
        disarm_startup_check(*window);
        prompts = &RecordingPrompts::install(*window);
        combo = child<QComboBox>(*window, "minimap_combo");
        button = child<QPushButton>(*window, "download_minimap_btn");
    }

    bool wait_for_box()
    {
        return QTest::qWaitFor([&] { return !prompts->messages.empty(); }, 20000);
    }

    fs::path client() const { return sandbox.installation() / "client"; }

    Sandbox sandbox;
    FixtureServer server;
    ConsoleCapture console;
    std::unique_ptr<GamingLauncher> window;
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

    w.combo->setCurrentIndex(3);
    EXPECT_TRUE(w.button->isEnabled());
    EXPECT_EQ(log_lines(*w.window).last(), "🗺️ Selected minimap: With Grid & POI");
    w.combo->setCurrentIndex(0);
    EXPECT_FALSE(w.button->isEnabled());
    EXPECT_EQ(log_lines(*w.window).last(), "🗺️ Selected minimap: With Grid & POI") << "index 0 logs nothing";
    w.combo->setCurrentIndex(3);

    w.button->click();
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
    EXPECT_EQ(w.combo->currentIndex(), 0);
    EXPECT_FALSE(w.button->isEnabled());

    ASSERT_EQ(w.server.requests().size(), 1u);
    EXPECT_EQ(w.server.requests()[0].target, grid_path);
    const std::string backup = "minimap_backup_" + std::to_string(fixed_seconds);
    EXPECT_EQ(read_file(w.client() / backup / "my-marks.dat"), "player's marks");
    EXPECT_EQ(read_file(w.client() / "minimap" / "floor-07.map"), "new floor 7");
}

// A 404 touches nothing; a pack that is no ZIP archive leaves the player's minimap where it was.
TEST(MinimapFlow, AFailedDownloadReportsItAndKeepsTheSelection)
{
    for (const bool not_found : {true, false}) {
        SCOPED_TRACE(not_found ? "404" : "not a ZIP archive");
        MinimapWindow w;
        if (not_found) {
            w.server.serve(grid_path, "no such pack", "text/plain", 404);
        } else {
            w.server.serve(grid_path, "<html><body>Down for maintenance</body></html>", "text/html");
        }
        const auto before = tree_of(w.sandbox.installation());
        w.combo->setCurrentIndex(3);
        w.button->click();
        ASSERT_TRUE(w.wait_for_box());

        ASSERT_EQ(w.prompts->messages.size(), 1u);
        const auto& box = w.prompts->messages[0];
        EXPECT_EQ(box.kind, Prompts::Kind::critical);
        EXPECT_EQ(box.title, "Download Error");
        EXPECT_EQ(box.text, "Failed to download minimap!");
        EXPECT_EQ(box.status, "❌ Minimap download failed");
        EXPECT_EQ(log_lines(*w.window).last(), "❌ Minimap download failed");
        EXPECT_EQ(w.combo->currentIndex(), 3);
        EXPECT_FALSE(w.button->isEnabled());
        EXPECT_EQ(tree_of(w.sandbox.installation()), before);
        EXPECT_TRUE(fs::is_empty(w.sandbox.dir / "tmp"));
    }
}

TEST(MinimapFlow, DownloadingWithoutASelectionAsksForOne)
{
    MinimapWindow w;
    w.window->download_selected_minimap();

    ASSERT_EQ(w.prompts->messages.size(), 1u);
    EXPECT_EQ(w.prompts->messages[0].kind, Prompts::Kind::warning);
    EXPECT_EQ(w.prompts->messages[0].title, "Selection Required");
    EXPECT_EQ(w.prompts->messages[0].text, "Please select a minimap type first!");
    QTest::qWait(50);
    EXPECT_TRUE(w.server.requests().empty());
}

// Closing the window while the service stalls: the worker stops long before the request's own
// time-out (60 s here), nothing more reaches the window, and it goes without a crash.
TEST(MinimapFlow, ClosingTheWindowStopsARunningDownload)
{
    MinimapWindow w;
    w.server.serve_stalling(grid_path, "PK", 50000);
    const auto before = tree_of(w.sandbox.installation());
    w.combo->setCurrentIndex(3);
    w.button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.server.requests().empty(); }, 20000));

    w.window->close();
    EXPECT_TRUE(w.window->stop_workers(std::chrono::seconds(15)));
    QTest::qWait(20);
    EXPECT_TRUE(w.prompts->messages.empty()) << "the stopped run's failure reached the closed window";
    w.window.reset();
    EXPECT_EQ(tree_of(w.sandbox.installation()), before);
}

// The worker's own signals, received here directly once its run has ended.
struct WorkerRun
{
    explicit WorkerRun(DownloadThread& worker)
        : progress(&worker, &DownloadThread::progress_updated), status(&worker, &DownloadThread::status_updated),
          completed(&worker, &DownloadThread::download_completed)
    {
        worker.start();
        EXPECT_TRUE(worker.wait(20000));
    }

    QStringList statuses() const
    {
        QStringList texts;
        for (const auto& call : status) {
            texts << call.at(0).toString();
        }
        return texts;
    }

    QSignalSpy progress;
    QSignalSpy status;
    QSignalSpy completed;
};

TEST(DownloadThreadMinimap, ReportsEachStepAndEndsWithItsResult)
{
    MinimapWindow w;
    const std::string pack = pack_bytes(w.sandbox.dir.path());
    w.server.serve(grid_path, pack, "application/zip");
    w.server.serve_chunked("/mm/downloads/minimap-with-markers", pack);
    const QString key = QStringLiteral("with-grid-overlay-and-poi-markers");

    {
        SCOPED_TRACE("with Content-Length");
        ClockGuard clock(Clock::from_time_t(fixed_seconds));
        DownloadThread worker(w.window->core(), QStringLiteral("minimap"), key);
        WorkerRun run(worker);
        const QStringList statuses = run.statuses();
        ASSERT_GE(statuses.size(), 4);
        EXPECT_EQ(statuses.first(), "🗺️ Downloading with-grid-overlay-and-poi-markers minimap...");
        EXPECT_EQ(statuses.last(), "📂 Extracting minimap...");
        EXPECT_EQ(statuses[statuses.size() - 2], "🗺️ Downloading: 100.0%");
        const QRegularExpression percent(QStringLiteral("^🗺️ Downloading: \\d{1,3}\\.\\d%$"));
        for (qsizetype i = 1; i + 1 < statuses.size(); ++i) {
            EXPECT_TRUE(percent.match(statuses[i]).hasMatch()) << statuses[i].toStdString();
        }
        ASSERT_EQ(run.progress.size(), statuses.size() - 2);
        EXPECT_EQ(run.progress.last().at(0).toDouble(), 100.0);
        const double first = run.progress.first().at(0).toDouble();
        EXPECT_EQ(statuses[1], QStringLiteral("🗺️ Downloading: %1%").arg(first, 0, 'f', 1));
        ASSERT_EQ(run.completed.size(), 1);
        EXPECT_TRUE(run.completed.first().at(0).toBool());
    }
    {
        SCOPED_TRACE("without Content-Length");
        ClockGuard clock(Clock::from_time_t(fixed_seconds + 1));
        DownloadThread worker(w.window->core(), QStringLiteral("minimap"), QStringLiteral("with-markers"));
        WorkerRun run(worker);
        EXPECT_EQ(run.statuses(),
                  QStringList({"🗺️ Downloading with-markers minimap...", "📂 Extracting minimap..."}));
        EXPECT_EQ(run.progress.size(), 0);
        ASSERT_EQ(run.completed.size(), 1);
        EXPECT_TRUE(run.completed.first().at(0).toBool());
    }
    {
        SCOPED_TRACE("failure");
        DownloadThread worker(w.window->core(), QStringLiteral("minimap"), QStringLiteral("without-markers"));
        WorkerRun run(worker);
        const QString url = QString::fromStdString(w.server.url("/mm/downloads/minimap-without-markers"));
        EXPECT_EQ(run.statuses(), QStringList({"🗺️ Downloading without-markers minimap...",
                                               "❌ Download failed: HTTP 404 Not Found from " + url}));
        ASSERT_EQ(run.completed.size(), 1);
        EXPECT_FALSE(run.completed.first().at(0).toBool());
    }
}

// A pack key outside the table fails at once without a status; a mode the worker does not know
// ends without any signal.
TEST(DownloadThreadMinimap, UnknownPacksAndModes)
{
    MinimapWindow w;
    {
        DownloadThread worker(w.window->core(), QStringLiteral("minimap"), QStringLiteral("with-everything"));
        WorkerRun run(worker);
        EXPECT_EQ(run.status.size(), 0);
        ASSERT_EQ(run.completed.size(), 1);
        EXPECT_FALSE(run.completed.first().at(0).toBool());
    }
    {
        DownloadThread worker(w.window->core(), QStringLiteral("minimap"));
        WorkerRun run(worker);
        EXPECT_EQ(run.status.size(), 0);
        EXPECT_EQ(run.completed.size(), 1);
    }
    {
        DownloadThread worker(w.window->core(), QStringLiteral("bogus"), QStringLiteral("with-markers"));
        WorkerRun run(worker);
        EXPECT_EQ(run.status.size() + run.progress.size() + run.completed.size(), 0);
    }
    EXPECT_TRUE(w.server.requests().empty());
}

} // namespace
} // namespace kelmora::gui::test
