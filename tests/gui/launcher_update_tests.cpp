// The launcher's own update as the window runs it: the start-up check, the question or the
// installation without asking, PLAY while it runs, the failure lines, and on success the end of
// the application while the update script waits for the old process.

#include "gui_support.h"

#include "window_jobs.h"

#include "support/console_capture.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/github_fixture.h"
#include "support/release_signing.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::ConsoleCapture;
using kelmora::test::FixtureServer;
using kelmora::test::Gate;
using kelmora::test::read_file;
using kelmora::test::ReleaseKey;
using kelmora::test::write_file;
using nlohmann::ordered_json;

const std::string release_path = "/api/repos/quill/zididoreradezuv/releases/latest";
const std::string asset_path = "/dl/zididoreradezuv-linux";

// A launcher window whose configuration names the launcher's release repository on a fixture
// server, whose executable is a file of the test and whose "running process" is a stand-in the
// test ends. The window's status texts and log lines are read from the console in order.
struct LauncherUpdateWindow
{
    explicit LauncherUpdateWindow(ordered_json config)
    {
        sandbox.env.set("KELMORA_ECHO_WINDOW_TEXT", "1");
        fs::create_directories(temporary());
        sandbox.env.set("TMPDIR", temporary().string());
        config["enable_auto_update"] = true;
        config["launcher_github_username"] = "quill";
        sandbox.set_config(config.dump());
        write_file(executable(), "#!/bin/sh\nexit 0\n");
        fs::permissions(executable(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // A game client to start: PLAY's state follows the launcher's update alone.
        sandbox.place_client_executable();
        old_process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        EXPECT_TRUE(old_process.waitForStarted(30000));
    }

    ~LauncherUpdateWindow()
    {
        window.reset();
        old_process.kill();
        old_process.waitForFinished(30000);
    }

    LauncherUpdateWindow(const LauncherUpdateWindow&) = delete;
    LauncherUpdateWindow& operator=(const LauncherUpdateWindow&) = delete;

    fs::path temporary() const { return sandbox.dir / "tmp"; }
    fs::path executable() const { return sandbox.dir / "bin" / "zididoreradezuv"; }

    // Publishes the launcher release with its one executable asset and, unless empty, the
    // signature file beside it. The executable itself is served by the test.
    void publish(const std::string& tag, const std::string& signature_file)
    {
        const ordered_json asset = {{"name", "zididoreradezuv-linux"},
                                    {"browser_download_url", server.url(asset_path)}};
        server.serve(release_path, ordered_json{{"tag_name", tag}, {"assets", {asset}}}.dump(), "application/json");
        if (!signature_file.empty()) {
            server.serve(asset_path + ".sig", signature_file, "text/plain");
        }
    }

    // Opens the window, which starts its launcher check at once.
    void open(bool packaged = true)
    {
        CoreOptions options = sandbox.options();
        options.deployment = kelmora::test::fixture_deployment(server);
        options.deployment.release_signing_key = key.public_key_base64();
        options.packaged = packaged;
        options.self_update.launcher_executable = executable().string();
        options.self_update.launcher_pid = static_cast<long>(old_process.processId());
        window = std::make_unique<GamingLauncher>(options);
        disarm_startup_check(*window);
        prompts = &RecordingPrompts::install(*window);
        window->set_application_quit([this] { ++quits; });
    }

    // Runs the event loop until the check (which starts a moment after the window opens), and the
    // update it led to, have ended.
    void wait_for_the_flow()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->launcher_check_pending(); }, 60000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !window->jobs().running(BusyState::idle) && !window->jobs().running(BusyState::self_updating);
            },
            60000));
        QCoreApplication::sendPostedEvents();
    }

    // The status texts and log lines shown since the window opened, without the download's
    // percentages.
    QStringList shown() const
    {
        QStringList shown;
        for (const auto& line : console.lines()) {
            const QString text = QString::fromStdString(line);
            if ((text.startsWith(QLatin1String("status: ")) || text.startsWith(QLatin1String("log: "))) &&
                !text.startsWith(S("⬇️ Downloading launcher update... "))) {
                shown << text;
            }
        }
        // The window's opening lines come before anything of the launcher check.
        const qsizetype periodic = shown.indexOf(L("⏰ Automatic update checking enabled (every 2 hours)"));
        return shown.mid(periodic + 1);
    }

    bool play_enabled() const { return child<QPushButton>(*window, "play_btn")->isEnabled(); }

    Sandbox sandbox;
    FixtureServer server;
    ReleaseKey key;
    QProcess old_process;
    ConsoleCapture console;
    std::unique_ptr<GamingLauncher> window;
    RecordingPrompts* prompts = nullptr;
    int quits = 0;
};

const std::string new_launcher = "#!/bin/sh\necho started > \"$KELMORA_TEST_MARKER\"\n";

// The whole way: installed without asking, PLAY disabled while the download waits, the application
// told to end, the executable replaced only once the old process has ended, then started. A folder
// in the temporary folder under the name earlier launchers gave their script (as another user's
// file there would be: not ours to replace) does not stand in the way.
TEST(LauncherUpdateFlow, InstallsWithoutAskingEndsTheApplicationAndTheScriptReplacesTheExecutable)
{
    LauncherUpdateWindow w(ordered_json{{"auto_install_launcher_updates", "yes"}});
    const fs::path marker = w.sandbox.dir / "started.txt";
    w.sandbox.env.set("KELMORA_TEST_MARKER", marker.string());
    w.publish("v2.0.1", w.key.signature_file(new_launcher, "2.0.1", "zididoreradezuv-linux"));
    fs::create_directories(w.temporary() / "launcher_update.sh");
    const auto download_may_go = std::make_shared<Gate>();
    const auto download_asked = std::make_shared<Gate>();
    w.server.on("GET", asset_path, [download_may_go, download_asked](const auto&, auto& res) {
        download_asked->open();
        download_may_go->wait(std::chrono::seconds(60));
        res.set_content(new_launcher, "application/octet-stream");
    });
    w.open();

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->busy_state() == BusyState::self_updating; }, 60000));
    EXPECT_FALSE(w.play_enabled()) << "PLAY while the launcher updates itself";
    ASSERT_TRUE(download_asked->wait(std::chrono::seconds(60)));
    download_may_go->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.quits == 1; }, 60000)) << w.shown().join('\n').toStdString();

    EXPECT_EQ(w.shown(),
              QStringList({L("⚙️ Auto-installing new launcher 2.0.1..."), S("🔄 Preparing launcher update..."),
                           L("🔄 Starting launcher self-update..."), S("🔁 Applying launcher update and restarting..."),
                           L("🔁 Applying launcher update and restarting...")}));
    EXPECT_FALSE(w.play_enabled()) << "PLAY stays disabled until the application ends";
    EXPECT_TRUE(w.prompts->questions.isEmpty());
    EXPECT_EQ(read_file(w.sandbox.installation() / "launcher_update_from.txt"), "2.0.0")
        << "the note that tells the new launcher which version it replaced";
    EXPECT_EQ(read_file(w.executable()), "#!/bin/sh\nexit 0\n") << "replaced while the old launcher still ran";

    // The old launcher ends: the script puts the new one in place and starts it.
    w.old_process.kill();
    ASSERT_TRUE(w.old_process.waitForFinished(30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker); }, 120000)) << "the new launcher never started";
    EXPECT_EQ(read_file(w.executable()), new_launcher);
    EXPECT_EQ(fs::status(w.executable()).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const std::vector<std::string> blocker{"launcher_update.sh"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return temporary_files(w.temporary()) == blocker; }, 60000))
        << "the download, its signature and the script are removed";
}

// The end that a launcher update's script waits for closes the window without a question, even
// while an installation runs: an unanswered "Update Running" would keep the old launcher alive.
TEST(LauncherUpdateFlow, TheUpdatesEndClosesTheWindowWithoutAskingDuringAnInstallation)
{
    LauncherUpdateWindow w(ordered_json{{"auto_install_launcher_updates", "yes"}});
    w.sandbox.env.set("KELMORA_TEST_MARKER", (w.sandbox.dir / "started.txt").string());
    w.publish("v2.0.1", w.key.signature_file(new_launcher, "2.0.1", "zididoreradezuv-linux"));
    const auto download_may_go = std::make_shared<Gate>();
    w.server.on("GET", asset_path, [download_may_go](const auto&, auto& res) {
        download_may_go->wait(std::chrono::seconds(60));
        res.set_content(new_launcher, "application/octet-stream");
    });
    w.open();
    // The application's quit closes its windows first, as Qt's does.
    w.window->set_application_quit([&w] {
        w.window->close();
        ++w.quits;
    });
    const auto installing = std::make_shared<Gate>();
    w.window->jobs().start<int>(
        BusyState::installing,
        [installing](std::stop_token, JobReporter&) {
            installing->wait(std::chrono::seconds(60));
            return 0;
        },
        [](const JobResult<int>&) {});
    ASSERT_TRUE(w.window->installation_running());
    download_may_go->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.quits == 1; }, 60000)) << w.shown().join('\n').toStdString();
    EXPECT_TRUE(w.prompts->questions.isEmpty());
    EXPECT_TRUE(w.window->jobs().closed()) << "the window closed";
    installing->open();
}

// What the window shows for each answer of the check and each way the update can fail; the
// application goes on with PLAY enabled in every one.
TEST(LauncherUpdateFlow, ShowsEachOutcomeAndGivesPlayBackAfterAFailure)
{
    ReleaseKey other_key;
    const QStringList starting = {S("🔄 Preparing launcher update..."), L("🔄 Starting launcher self-update...")};
    struct Row
    {
        std::string name;
        ordered_json config;
        std::string tag;
        bool serve_executable;
        bool signed_by_other_key;
        bool answer;
        QStringList questions;
        QStringList shown;
    };
    const QString question = QStringLiteral("Update Launcher|A new launcher version 2.0.1 is available. Update now?");
    const std::vector<Row> rows = {
        {"up to date", {{"auto_install_launcher_updates", "yes"}}, "v2.0.0", true, false, true, {}, {}},
        {"asked, No",
         {{"auto_install_launcher_updates", "false"}, {"auto_update_launcher", true}},
         "v2.0.1",
         true,
         false,
         false,
         {question},
         {}},
        {"asked, Yes, the download fails",
         {{"auto_install_launcher_updates", 1}},
         "v2.0.1",
         false,
         false,
         true,
         {question},
         starting + QStringList{L("❌ Launcher self-update failed: Failed to download launcher update: HTTP 404 Not "
                                  "Found from {asset}"),
                                S("🟢 Ready")}},
        {"auto, signed by another key",
         {{"auto_install_launcher_updates", false}, {"auto_update_launcher", "on"}},
         "v2.0.1",
         true,
         true,
         true,
         {},
         QStringList{L("⚙️ Auto-installing new launcher 2.0.1...")} + starting +
             QStringList{L("❌ Launcher self-update failed: Failed to apply launcher update: the signature "
                           "does not verify with the release signing key"),
                         S("🟢 Ready")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LauncherUpdateWindow w(row.config);
        const ReleaseKey& signer = row.signed_by_other_key ? other_key : w.key;
        w.publish(row.tag, signer.signature_file(new_launcher, "2.0.1", "zididoreradezuv-linux"));
        if (row.serve_executable) {
            w.server.serve(asset_path, new_launcher, "application/octet-stream");
        }
        w.sandbox.env.set("KELMORA_TEST_MARKER", (w.sandbox.dir / "started.txt").string());
        w.open();
        w.prompts->answer = row.answer;
        w.wait_for_the_flow();

        EXPECT_EQ(w.prompts->questions, row.questions);
        QStringList shown = row.shown;
        shown.replaceInStrings(QStringLiteral("{asset}"), QString::fromStdString(w.server.url(asset_path)));
        EXPECT_EQ(w.shown(), shown) << w.shown().join('\n').toStdString();
        EXPECT_TRUE(w.play_enabled());
        EXPECT_TRUE(child<QProgressBar>(*w.window, "progress_bar")->isHidden());
        EXPECT_EQ(w.quits, 0);
        EXPECT_EQ(read_file(w.executable()), "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(w.server.requests_for(asset_path).size(), row.shown.isEmpty() ? 0u : 1u);
        EXPECT_TRUE(temporary_files(w.temporary()).empty()) << "a refused download is removed with its signature";
    }
}

// The launcher that starts after a self-update says so, once: "✅ Launcher updated to {version}"
// when it replaced an older one, a warning when the old one still runs.
TEST(LauncherUpdateFlow, TheNextStartSaysThatTheLauncherWasUpdated)
{
    struct Row
    {
        const char* name;
        std::optional<std::string> note;
        std::optional<QString> line;
    };
    const Row rows[] = {
        {"after an update", "1.9.0", QStringLiteral("✅ Launcher updated to 2.0.0")},
        {"the update did not happen", "2.0.0",
         QStringLiteral("⚠️ The launcher update was not applied: this is still version 2.0.0")},
        {"no update", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        sandbox.record_installed_version();
        const fs::path note = sandbox.installation() / "launcher_update_from.txt";
        if (row.note) {
            write_file(note, *row.note);
        }
        auto window = sandbox.open_window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->jobs().running(BusyState::idle); }, 20000));
        const QStringList log = log_lines(*window);
        EXPECT_EQ(log.filter(QStringLiteral("Launcher updated")).size() +
                      log.filter(QStringLiteral("not applied")).size(),
                  row.line ? 1 : 0);
        if (row.line) {
            EXPECT_TRUE(log.contains(*row.line)) << log.join('\n').toStdString();
        }
        EXPECT_FALSE(fs::exists(note)) << "said once";
    }
}

// A development build neither asks for a release nor downloads one, by the check or on request.
TEST(LauncherUpdateFlow, ADevelopmentRunSaysSoAndMakesNoRequest)
{
    LauncherUpdateWindow w(ordered_json{{"auto_install_launcher_updates", "yes"}});
    w.publish("v2.0.1", w.key.signature_file(new_launcher, "2.0.1", "zididoreradezuv-linux"));
    w.open(false);
    QCoreApplication::sendPostedEvents();
    w.window->download_and_apply_launcher_update(QString::fromStdString(w.server.url(asset_path)));
    w.wait_for_the_flow();

    EXPECT_EQ(w.shown(), QStringList({L("ℹ️ Skipping launcher self-update in dev mode (not a packaged EXE)."),
                                      L("ℹ️ Launcher self-update is only available in packaged EXE.")}));
    EXPECT_TRUE(w.server.requests().empty());
    EXPECT_TRUE(w.play_enabled());
}

// The bar and the status show whole percentages, cut and clamped, each once.
TEST(LauncherUpdateFlow, ProgressShowsWholePercentagesOnce)
{
    RecordingReporter reporter;
    LauncherUpdateProgress progress(reporter);
    for (const double percent : {0.0, 37.2, 37.9, 99.99, 100.4, -3.0}) {
        progress(percent);
    }
    EXPECT_EQ(reporter.percents, (std::vector<double>{0, 37, 99, 100, 0}));
    EXPECT_EQ(reporter.statuses, QStringList({QStringLiteral("⬇️ Downloading launcher update... 0%"),
                                              QStringLiteral("⬇️ Downloading launcher update... 37%"),
                                              QStringLiteral("⬇️ Downloading launcher update... 99%"),
                                              QStringLiteral("⬇️ Downloading launcher update... 100%"),
                                              QStringLiteral("⬇️ Downloading launcher update... 0%")}));
}

} // namespace
} // namespace kelmora::gui::test
