#include "gui_support.h"

#include "window_jobs.h"

#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/github_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::ConsoleCapture;
using kelmora::test::FaultGuard;
using kelmora::test::FixtureServer;
using kelmora::test::Gate;
using kelmora::test::read_file;
using kelmora::test::tree_of;
using kelmora::test::write_file;
using kelmora::test::ZipBuilder;
using nlohmann::ordered_json;

const QString preparing = S("🔄 Preparing download...");

// A launcher whose remote configuration is a local file and whose GitHub API and archive host is a
// fixture server. Its status texts and log lines are echoed on the console
// (KELMORA_ECHO_WINDOW_TEXT), where the test reads them in the order they were shown. A
// "download_link" of "{archive}" in the configuration names the fixture's /client.zip.
struct UpdateWindow
{
    explicit UpdateWindow(ordered_json config, const std::optional<std::string>& installed = std::nullopt)
    {
        sandbox.env.set("KELMORA_ECHO_WINDOW_TEXT", "1");
        fs::create_directories(sandbox.dir / "tmp");
        sandbox.env.set("TMPDIR", (sandbox.dir / "tmp").string());
        if (installed) {
            // As an installation leaves them: the settings and the client's version.txt agree.
            write_file(sandbox.installation() / "launcher_config.json", R"({"last_version": ")" + *installed + R"("})");
            write_file(sandbox.installation() / "client" / "version.txt", *installed);
        }
        if (config.contains("download_link") && config["download_link"] == "{archive}") {
            config["download_link"] = server.url("/client.zip");
        }
        sandbox.set_config(config.dump());
        CoreOptions options = sandbox.options();
        options.deployment = kelmora::test::fixture_deployment(server);
        window = std::make_unique<GamingLauncher>(options);
        disarm_startup_check(*window);
        // The development run's line about the launcher's own update, before any check here.
        QCoreApplication::sendPostedEvents();
        prompts = &RecordingPrompts::install(*window);
        prompts->answer = false;
    }

    // Runs one check until the window has its result, carries out what that queued (the
    // question), and returns the status texts and log lines shown meanwhile.
    QStringList check(bool silent)
    {
        const std::size_t from = console.lines().size();
        window->check_for_updates(silent);
        EXPECT_TRUE(wait_until_over(*window, BusyState::checking));
        QCoreApplication::sendPostedEvents();
        return shown_since(from);
    }

    QStringList shown_since(std::size_t from) const
    {
        QStringList shown;
        const auto lines = console.lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].rfind("status: ", 0) == 0 || lines[i].rfind("log: ", 0) == 0) {
                shown << QString::fromStdString(lines[i]);
            }
        }
        return shown;
    }

    void wait_for_installation()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->installation_running(); }, 20000));
    }

    fs::path client() const { return sandbox.installation() / "client"; }

    Sandbox sandbox;
    FixtureServer server;
    ConsoleCapture console;
    std::unique_ptr<GamingLauncher> window;
    RecordingPrompts* prompts = nullptr;
};

ordered_json direct(ordered_json keys)
{
    keys["download_link"] = "{archive}";
    return keys;
}

// Each row of the decision, silent and not: the status texts and log lines in the order shown,
// and what the check then starts (an installation shows "🔄 Preparing download..." at once).
TEST(UpdateCheck, ShowsEachStepAndActsByTheDecisionTable)
{
    const QStringList checking = {S("🔍 Checking for updates..."), L("🔍 Checking for Kelmora game updates...")};
    const QStringList update_available = {S("🔄 Update available!"), L("🎉 New Kelmora update available for download!")};
    enum class Then
    {
        nothing,
        installs,
        asks,
    };
    struct Row
    {
        const char* name;
        ordered_json config;
        std::optional<std::string> installed;
        bool silent;
        QStringList shown;
        Then then;
    };
    const Row rows[] = {
        {"not installed", direct({{"version", "13.40"}}), std::nullopt, false,
         checking + QStringList{L("📋 Current version: Not installed"), L("🌐 Latest version: 13.40")} +
             update_available + QStringList{L("📦 Kelmora is not installed. Starting automatic download..."), preparing},
         Then::installs},
        {"not installed, silent", direct({{"version", "13.40"}}), std::nullopt, true,
         update_available + QStringList{L("📦 Kelmora is not installed. Starting automatic download..."), preparing},
         Then::installs},
        {"older, auto-install on", direct({{"version", "13.40"}, {"auto_install_updates", true}}), "13.30", false,
         checking + QStringList{L("📋 Current version: 13.30"), L("🌐 Latest version: 13.40")} + update_available +
             QStringList{L("⚙️ Auto-install enabled via config. Starting update..."), preparing},
         Then::installs},
        {"older, auto-install on, silent", direct({{"version", "13.40"}, {"auto_install_updates", true}}), "13.30",
         true,
         update_available + QStringList{L("⚙️ Auto-install enabled via config. Starting update..."), preparing},
         Then::installs},
        {"older, auto-install off: the player is asked", direct({{"version", "v13.41"}}), "13.30", false,
         checking + QStringList{L("📋 Current version: 13.30"), L("🌐 Latest version: 13.41")} + update_available,
         Then::asks},
        {"older, auto-install off, silent: nobody is asked", direct({{"version", "v13.41"}}), "13.30", true,
         update_available, Then::nothing},
        {"latest given as a number", direct({{"version", 14.5}}), "13.40", false,
         checking + QStringList{L("📋 Current version: 13.40"), L("🌐 Latest version: 14.5")} + update_available,
         Then::asks},
        {"installed is newer", direct({{"version", "13.40"}}), "13.41", false,
         checking + QStringList{L("📋 Current version: 13.41"), L("🌐 Latest version: 13.40"), S("✅ Up to date"),
                                L("✅ You have the latest Kelmora version!")},
         Then::nothing},
        {"up to date, silent", direct({{"version", "13.40"}}), "13.40", true, {S("✅ Up to date")}, Then::nothing},
        {"no usable latest version", direct({{"version", ""}, {"description", ""}}), "13.30", false,
         checking + QStringList{L("📋 Current version: 13.30"), L("🌐 Latest version: Unknown"),
                                S("⚠️ Version check incomplete"),
                                L("⚠️ Could not determine latest version, but release info was fetched.")},
         Then::nothing},
        {"no usable latest version, silent",
         direct({{"version", ""}, {"description", ""}}),
         std::nullopt,
         true,
         {S("⚠️ Version check incomplete")},
         Then::nothing},
        {"no release record", ordered_json::object(), "13.30", false,
         checking + QStringList{L("📋 Current version: 13.30"), S("❌ Update check failed"),
                                L("❌ Failed to check for updates (no release info): HTTP 404 Not Found from "
                                  "{server}/api/repos/owner/repo/releases/latest")},
         Then::nothing},
        {"no release record, silent",
         ordered_json::object(),
         "13.30",
         true,
         {S("❌ Update check failed")},
         Then::nothing},
        {"an error in the check", ordered_json{{"download_link", 5}}, std::nullopt, false,
         checking + QStringList{L("📋 Current version: Not installed"), S("⚠️ Update check error"),
                                L("⚠️ Error checking updates: the configured download link is not a string but "
                                  "number")},
         Then::nothing},
        {"an error in the check, silent",
         ordered_json{{"download_link", 5}},
         std::nullopt,
         true,
         {S("⚠️ Update check error")},
         Then::nothing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateWindow w(row.config, row.installed);
        const QStringList shown = w.check(row.silent);
        QStringList expected = row.shown;
        expected.replaceInStrings(QStringLiteral("{server}"), QString::fromStdString(w.server.url("")));
        if (row.then == Then::installs) {
            // The installation's own texts follow; its archive is missing here, so it fails.
            EXPECT_EQ(shown.mid(0, row.shown.size()), expected);
            w.wait_for_installation();
            EXPECT_TRUE(
                w.shown_since(0).last().startsWith(L("❌ Installation failed: Failed to download the update: ")));
        } else {
            EXPECT_EQ(shown, expected);
            EXPECT_FALSE(w.window->installation_running());
        }
        EXPECT_EQ(w.prompts->questions.size(), row.then == Then::asks ? 1 : 0);
        EXPECT_EQ(w.server.requests_for("/client.zip").empty(), row.then != Then::installs);
    }
}

// A download that broke off when the player closed the launcher during an installation goes on at
// the next start without asking, where a newer client would otherwise be offered.
TEST(UpdateCheck, ResumesAnInterruptedUpdateWithoutAsking)
{
    UpdateWindow w(direct({{"version", "13.41"}}), "13.30");
    write_file(w.sandbox.installation() / "downloadclient" / "client.zip.part", "PK");
    write_file(w.sandbox.installation() / "downloadclient" / "client.zip.part.meta", "{}");
    const QStringList shown = w.check(false);
    EXPECT_TRUE(w.prompts->questions.isEmpty());
    const QStringList resuming = {L("🎉 New Kelmora update available for download!"),
                                  L("⏯️ Resuming the update that was interrupted last time..."), preparing};
    ASSERT_GE(shown.size(), resuming.size());
    EXPECT_EQ(shown.mid(shown.indexOf(resuming.first()), resuming.size()), resuming);
    w.wait_for_installation();
    EXPECT_EQ(w.server.requests_for("/client.zip").size(), 1u);
}

// The auto-install flag: boolean true, or a text that is "1", "true", "yes" or "on" once trimmed
// and lower-cased; everything else is off, numbers included.
TEST(UpdateCheck, AutoInstallFollowsTheFlagRule)
{
    struct Case
    {
        ordered_json value;
        bool on;
    };
    const Case cases[] = {
        {true, true}, {"1", true},        {" Yes ", true}, {"TRUE", true},   {"on", true}, {false, false},
        {1, false},   {"enabled", false}, {"", false},     {nullptr, false}, {"y", false}, {"no", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        UpdateWindow w(direct({{"version", "13.40"}, {"auto_install_updates", c.value}}), "13.30");
        const QStringList shown = w.check(true);
        if (c.on) {
            ASSERT_GE(shown.size(), 4);
            EXPECT_EQ(shown[2], L("⚙️ Auto-install enabled via config. Starting update..."));
            EXPECT_EQ(shown[3], preparing);
        } else {
            EXPECT_EQ(shown,
                      QStringList({S("🔄 Update available!"), L("🎉 New Kelmora update available for download!")}));
        }
    }
}

// A Prompts whose question cannot be shown.
class FailingPrompts : public RecordingPrompts
{
public:
    bool ask_question(QWidget*, const QString&, const QString&) override
    {
        throw std::runtime_error("no display for the question");
    }
};

TEST(UpdateCheck, ThePromptShowsBothVersionsAndYesInstalls)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        UpdateWindow w(direct({{"version", "v13.41"}}), "13.30");
        w.prompts->answer = yes;
        const QStringList shown = w.check(false);

        ASSERT_EQ(w.prompts->questions.size(), 1);
        EXPECT_EQ(w.prompts->questions[0], "🔄 Update Available|A new Kelmora version is available!\n\nCurrent: "
                                           "13.30\nLatest: 13.41\n\nWould you like to download and install it now?");
        EXPECT_EQ(shown.contains(preparing), yes);
        if (yes) {
            w.wait_for_installation();
        } else {
            EXPECT_EQ(status_line(*w.window)->text(), "🔄 Update available!");
        }
        EXPECT_EQ(w.server.requests_for("/client.zip").empty(), !yes);
    }
    {
        SCOPED_TRACE("the question cannot be shown");
        UpdateWindow w(direct({{"version", "13.41"}}), "13.30");
        w.window->set_prompts(std::make_unique<FailingPrompts>());
        const QStringList shown = w.check(false);
        EXPECT_EQ(shown.last(), L("⚠️ Error showing update notification: no display for the question"));
        EXPECT_FALSE(w.window->installation_running());
    }
}

// The installation's progress callback over one installation: nothing for a total of 0; for each
// other call the console line with the figures as called, and the installation's overall
// percentage with the matching status text. The steps out of 100 show as they are; the download's
// bytes fill 10 to 40 %, so the figure never runs backwards (no 10 % before the first byte
// followed by 0.6 %). A call that would show what the last one showed prints its line and reports
// nothing. The calls here come an interval apart on the throttle's clock.
TEST(InstallationProgress, ReportsOneFigureThatNeverRunsBackwards)
{
    RecordingReporter reporter;
    ManualClock clock;
    InstallationProgress report(reporter, ProgressThrottle(clock.function()));

    struct Case
    {
        std::int64_t done;
        std::int64_t total;
        std::vector<std::string> console;
        std::optional<double> percent;
        const char* status;
    };
    const Case cases[] = {
        {5, 0, {}, std::nullopt, nullptr},
        {10, 100, {"Download progress: 10/100 = 10.0%"}, 10.0, "⬇️ Downloading: 10.0%"},
        {8192, 8200000, {"Download progress: 8192/8200000 = 0.1%"}, std::nullopt, nullptr},
        {1, 3, {"Download progress: 1/3 = 33.3%"}, 20.0, "⬇️ Downloading: 20.0%"},
        {1, 2, {"Download progress: 1/2 = 50.0%"}, 25.0, "⬇️ Downloading: 25.0%"},
        {1, 8, {"Download progress: 1/8 = 12.5%"}, std::nullopt, nullptr},
        {3, 3, {"Download progress: 3/3 = 100.0%"}, 40.0, "⬇️ Downloading: 40.0%"},
        {40, 100, {"Download progress: 40/100 = 40.0%"}, std::nullopt, nullptr},
        {55, 100, {"Download progress: 55/100 = 55.0%"}, 55.0, "⬇️ Downloading: 55.0%"},
        {100, 100, {"Download progress: 100/100 = 100.0%"}, 100.0, "⬇️ Downloading: 100.0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        reporter.percents.clear();
        reporter.statuses.clear();
        ConsoleCapture console;
        clock.advance(ProgressThrottle::interval);
        report(c.done, c.total);
        EXPECT_EQ(console.lines(), c.console);
        ASSERT_EQ(reporter.percents.size(), c.percent ? 1u : 0u);
        ASSERT_EQ(reporter.statuses.size(), c.status ? 1 : 0);
        if (c.percent) {
            EXPECT_DOUBLE_EQ(reporter.percents.front(), *c.percent);
            EXPECT_EQ(reporter.statuses.first(), QString::fromUtf8(c.status));
        }
    }
}

// A fast download calls back thousands of times a second: every call prints its line, the window
// hears of progress at most once per interval, and always of the end. Here 10000 calls come
// 0.1 ms apart: one report every 200 calls (2 % of the download, 0.6 % of the installation), then
// the end.
TEST(InstallationProgress, ShowsAFastDownloadsProgressAtMostOncePerIntervalAndAlwaysItsEnd)
{
    RecordingReporter reporter;
    ManualClock clock;
    InstallationProgress report(reporter, ProgressThrottle(clock.function()));

    constexpr std::int64_t total = 100000;
    ConsoleCapture console;
    for (std::int64_t done = 10; done <= total; done += 10) {
        report(done, total);
        clock.advance(std::chrono::microseconds(100));
    }

    EXPECT_EQ(console.lines().size(), 10000u);
    ASSERT_EQ(reporter.percents.size(), 51u);
    ASSERT_EQ(reporter.statuses.size(), 51);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_NEAR(reporter.percents[i], 10.0 + 0.3 * (0.01 + 2.0 * static_cast<double>(i)), 1e-9) << "report " << i;
    }
    EXPECT_EQ(reporter.statuses.first(), QStringLiteral("⬇️ Downloading: 10.0%"));
    EXPECT_EQ(reporter.percents.back(), 40.0);
    EXPECT_EQ(reporter.statuses.last(), QStringLiteral("⬇️ Downloading: 40.0%"));
}

// The throttle's rule at its edges: the same text and whole percent never go through again; a new
// one goes through once the interval has passed since the last shown, not a moment before, unless
// it is the end.
TEST(ProgressThrottle, LetsThroughNewValuesOncePerIntervalAndAlwaysTheEnd)
{
    ManualClock clock;
    ProgressThrottle throttle(clock.function());
    const auto just_short = ProgressThrottle::interval - std::chrono::nanoseconds(1);
    struct Step
    {
        std::chrono::steady_clock::duration after; // since the step before
        const char* text;
        int whole;
        bool at_end;
        bool shown;
    };
    const Step steps[] = {
        {{}, "0.1", 0, false, true},
        {ProgressThrottle::interval, "0.1", 0, false, false},
        {{}, "0.2", 0, false, true},
        {just_short, "0.3", 0, false, false},
        {std::chrono::nanoseconds(1), "0.3", 0, false, true},
        {{}, "0.9", 0, false, false},
        {{}, "1.0", 1, true, true},
        {{}, "1.0", 1, true, false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        clock.advance(steps[i].after);
        EXPECT_EQ(throttle.show(steps[i].text, steps[i].whole, steps[i].at_end), steps[i].shown);
    }
}

// An installation through the window, to its end: success and failure texts, the bar hidden.
TEST(UpdateInstallation, ReportsTheEndInStatusLogAndProgressBar)
{
    struct Case
    {
        const char* name;
        bool archive_served;
        const char* status;
        const char* log;
        // The last status texts and log lines shown: on failure, the job's reason first in the
        // status line and then after the log line; {archive} stands for the archive's address.
        QStringList end;
    };
    const Case cases[] = {
        {"success",
         true,
         "✅ Installation completed!",
         "🎉 Installation completed successfully!",
         {S("⬇️ Downloading: 100.0%"), S("✅ Installation completed!"),
          L("🎉 Installation completed successfully!")}},
        {"failure",
         false,
         "❌ Installation failed",
         "❌ Installation failed: Failed to download the update: HTTP 404 Not Found from {archive}",
         {S("❌ Download failed: Failed to download the update: HTTP 404 Not Found from {archive}"),
          S("❌ Installation failed"),
          L("❌ Installation failed: Failed to download the update: HTTP 404 Not Found from {archive}")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWindow w(direct({{"version", "13.40"}}));
        if (c.archive_served) {
            ZipBuilder()
                .folder("kelmora-client-13.40/")
                .file("kelmora-client-13.40/bin/Quillmarsh.exe", "client")
                .file("kelmora-client-13.40/conf/options.ini", "shipped")
                .write(w.sandbox.dir / "client.zip");
            w.server.serve("/client.zip", read_file(w.sandbox.dir / "client.zip"), "application/zip");
        }
        w.window->download_and_install();
        w.wait_for_installation();

        const QString archive = QString::fromStdString(w.server.url("/client.zip"));
        QStringList end = c.end;
        end.replaceInStrings(QStringLiteral("{archive}"), archive);
        EXPECT_EQ(status_line(*w.window)->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(log_lines(*w.window).last(), QString::fromUtf8(c.log).replace(QStringLiteral("{archive}"), archive));
        EXPECT_TRUE(child<QProgressBar>(*w.window, "progress_bar")->isHidden());
        const QStringList shown = w.shown_since(0);
        ASSERT_GE(shown.size(), end.size());
        EXPECT_EQ(shown.mid(shown.size() - end.size()), end); // on success from the last milestone, (100, 100)
        const auto lines = w.console.lines();
        EXPECT_EQ(lines.back(), "Progress hidden");
        if (c.archive_served) {
            EXPECT_EQ(read_file(w.client() / "version.txt"), "13.40");
            EXPECT_EQ(read_file(w.client() / "bin" / "Quillmarsh.exe"), "client");
        } else {
            EXPECT_FALSE(fs::exists(w.client() / "version.txt"));
        }
        EXPECT_EQ(temporary_files(w.sandbox.dir / "tmp"), std::vector<std::string>{});
    }
}

// Sets the C library's number formatting to a comma-decimal locale, "de_DE.UTF-8", while it lives:
// the installed one, else one made with localedef in a temporary folder (LOCPATH). Qt programs take
// their C locale from the environment, so a German desktop runs the launcher like this.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr))
    {
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            const fs::path made = folder_.path() / "de_DE.UTF-8";
            const std::string command = "localedef -i de_DE -f UTF-8 '" + made.string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != -1 && fs::exists(made)) {
                env_.set("LOCPATH", folder_.path().string());
                std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
            }
        }
        active_ = std::string(std::localeconv()->decimal_point) == ",";
    }
    ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previous_;
    kelmora::test::TempDir folder_;
    kelmora::test::EnvGuard env_;
    bool active_ = false;
};

// Under a comma-decimal locale the window's figures keep their decimal point: the status texts of
// a whole installation, and the console's progress lines.
TEST(UpdateInstallation, ShowsItsFiguresWithADecimalPointInEveryLocale)
{
    // Set before any thread of the window runs: setlocale is no call to make beside other threads.
    const CommaDecimalLocale german;
    if (!german.active()) {
        GTEST_SKIP() << "no comma-decimal locale here (no de_DE.UTF-8, and localedef could not make one)";
    }
    UpdateWindow w(direct({{"version", "13.40"}}));
    ZipBuilder()
        .file("bin/Quillmarsh.exe", std::string(200000, 'x'))
        .file("conf/options.ini", "shipped")
        .write(w.sandbox.dir / "client.zip");
    w.server.serve("/client.zip", read_file(w.sandbox.dir / "client.zip"), "application/zip");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 21.8);
    ASSERT_STREQ(printed, "21,8") << "the C library formats with a comma now";

    w.window->download_and_install();
    w.wait_for_installation();

    const QStringList shown = w.shown_since(0);
    const QStringList downloading = shown.filter(S("⬇️ Downloading: "));
    ASSERT_FALSE(downloading.isEmpty());
    const QRegularExpression figure(QStringLiteral("^status: ⬇️ Downloading: \\d+\\.\\d%$"));
    for (const QString& status : downloading) {
        EXPECT_TRUE(figure.match(status).hasMatch()) << status.toStdString();
    }
    EXPECT_EQ(downloading.last(), S("⬇️ Downloading: 100.0%"));
    EXPECT_EQ(shown.last(), L("🎉 Installation completed successfully!"));
    for (const std::string& line : w.console.lines()) {
        if (line.rfind("Download progress: ", 0) == 0 || line.rfind("Progress updated: ", 0) == 0) {
            EXPECT_EQ(line.find(','), std::string::npos) << line;
        }
    }
}

// PLAY is disabled while the installation changes the client folder (held here as it writes its
// first file) and given back once it has ended; during the download it stays enabled.
TEST(UpdateInstallation, PlayIsDisabledWhileTheClientFolderChanges)
{
    UpdateWindow w(direct({{"version", "13.40"}}), "13.30");
    ZipBuilder()
        .file("bin/Quillmarsh.exe", "client")
        .file("conf/options.ini", "shipped")
        .write(w.sandbox.dir / "client.zip");
    w.server.serve("/client.zip", read_file(w.sandbox.dir / "client.zip"), "application/zip");
    // The client is there before the installation: the window looks again once it is in place.
    ASSERT_TRUE(wait_for_client_presence(*w.window));
    w.sandbox.place_client_executable();
    w.window->refresh_client_presence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->jobs().running(BusyState::idle); }, 20000));
    auto* play = child<QPushButton>(*w.window, "play_btn");
    Gate writing;
    Gate release;
    const std::string client = w.client().string();
    const FaultGuard hold_first_file([&](files::Operation operation, const fs::path& path) -> std::error_code {
        if (operation == files::Operation::open_for_writing && path.string().rfind(client, 0) == 0) {
            writing.open();
            release.wait(std::chrono::minutes(2));
        }
        return {};
    });
    EXPECT_TRUE(play->isEnabled());

    w.window->download_and_install();
    ASSERT_TRUE(writing.wait(std::chrono::minutes(2)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !play->isEnabled(); }, 20000));
    EXPECT_EQ(play->toolTip(), "Kelmora is being updated. PLAY is back once the update is complete.");
    release.open();
    w.wait_for_installation();
    EXPECT_TRUE(play->isEnabled());
    EXPECT_EQ(read_file(w.client() / "bin" / "Quillmarsh.exe"), "client");
}

// The installation job itself says when the client folder changes: once, at the first step after
// the old client begins to move aside (ahead of that step's figure), and back once it has ended.
TEST(UpdateInstallation, TheJobReportsTheClientFolderChangingAroundTheReplacement)
{
    UpdateWindow w(direct({{"version", "13.40"}}), "13.30");
    ZipBuilder().file("bin/Quillmarsh.exe", "client").write(w.sandbox.dir / "client.zip");
    w.server.serve("/client.zip", read_file(w.sandbox.dir / "client.zip"), "application/zip");
    RecordingReporter reporter;
    const JobResult<bool> result = run_job(installation_job(w.window->shared_core()), {}, reporter);
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    EXPECT_TRUE(result.value());
    const QStringList changes = reporter.events.filter(QStringLiteral("client changing"));
    EXPECT_EQ(changes, QStringList({"client changing true", "client changing false"}));
    const qsizetype became = reporter.events.indexOf(QStringLiteral("client changing true"));
    EXPECT_GT(became, reporter.events.indexOf(QStringLiteral("progress 40")));
    EXPECT_EQ(reporter.events.value(became + 1), "progress 55");
    EXPECT_EQ(reporter.events.constLast(), "client changing false");
    EXPECT_FALSE(w.window->client_folder_changing());
}

// An installation whose archive stalls after its first bytes: it is running.
struct StalledInstallation : UpdateWindow
{
    StalledInstallation() : UpdateWindow(direct({{"version", "13.40"}}), "13.30")
    {
        write_file(client() / "conf" / "options.ini", "player options");
        write_file(client() / "minimap" / "map.bin", "player map");
        write_file(client() / "bin" / "Quillmarsh.exe", "old client");
        server.serve_stalling("/client.zip", "PK", 100000);
        settings = read_file(sandbox.installation() / "launcher_config.json");
        window->download_and_install();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !server.requests_for("/client.zip").empty(); }, 20000));
        before = tree_of(sandbox.installation());
        // The download's partial file may be there already, depending on how far the answer got:
        // it is the launcher's own, and a download that cannot resume (the server gives no
        // validator) leaves none behind.
        before.erase("downloadclient/client.zip.part");
    }

    std::string settings;
    std::set<std::string> before;
};

// A second request while one runs is refused with a log line, the running worker goes on, and a
// periodic check meanwhile is skipped; so is a minimap pack, with the core's reason in the log.
TEST(UpdateInstallation, ARequestWhileOneRunsIsRefusedAndThePeriodicCheckWaits)
{
    {
        SCOPED_TRACE("without an installation the periodic check runs, silently");
        UpdateWindow idle(direct({{"version", "13.40"}}), "13.40");
        QMetaObject::invokeMethod(child<QTimer>(*idle.window, "update_check_timer"), "timeout");
        EXPECT_EQ(idle.window->busy_state(), BusyState::checking);
        EXPECT_TRUE(wait_until_over(*idle.window, BusyState::checking));
        EXPECT_EQ(idle.shown_since(0).last(), S("✅ Up to date"));
    }
    StalledInstallation w;
    ASSERT_TRUE(w.window->installation_running());
    const std::size_t from = w.console.lines().size();

    w.window->download_and_install();
    QMetaObject::invokeMethod(child<QTimer>(*w.window, "update_check_timer"), "timeout");
    // A check that started would count as running until the window had its result.
    EXPECT_FALSE(w.window->jobs().running(BusyState::checking));
    EXPECT_EQ(w.window->busy_state(), BusyState::installing);
    QCoreApplication::sendPostedEvents();

    QStringList shown = w.shown_since(from);
    shown.removeIf([](const QString& line) { return line.startsWith(S("⬇️ Downloading: ")); });
    EXPECT_EQ(shown, QStringList{L("⚠️ An installation is already running; wait until it has finished")});
    EXPECT_TRUE(w.window->installation_running());
    EXPECT_EQ(w.server.requests_for("/client.zip").size(), 1u);

    // A minimap pack cannot be asked for meanwhile: its button waits for the installation's end,
    // and the pack stays selected.
    auto* combo = child<QComboBox>(*w.window, "minimap_combo");
    auto* button = child<QPushButton>(*w.window, "download_minimap_btn");
    combo->setCurrentIndex(1);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_TRUE(w.window->installation_running());
    EXPECT_TRUE(w.window->stop_jobs(std::chrono::seconds(15)));
}

// The release API says its limit is reached: the check fails with one log line saying when the
// next one comes, and the periodic check waits until then instead of two hours. A check meanwhile
// asks nobody and says no more; once the timer has fired, the checks are two hours apart again.
TEST(UpdateCheck, ARateLimitedReleaseApiPutsThePeriodicCheckOffUntilItResets)
{
    const Clock::time_point now = Clock::time_point(std::chrono::seconds(1700000000));
    std::optional<kelmora::test::ClockGuard> clock(std::in_place, now);
    UpdateWindow w(ordered_json{{"release_tag", "v1"}}, "13.30");
    const std::string tag_path = "/api/repos/owner/repo/releases/tags/v1";
    std::atomic<int> answered{0};
    w.server.on("GET", tag_path, [&answered](const auto&, auto& res) {
        res.status = answered++ == 0 ? 429 : 404;
        res.set_header("Retry-After", "1800");
        res.set_content("{}", "application/json");
    });
    auto* timer = child<QTimer>(*w.window, "update_check_timer");

    EXPECT_EQ(w.check(true),
              (QStringList{S("❌ Update check failed"),
                           L("⏳ GitHub asks the launcher to wait before it checks again: the next update check is in "
                             "30 min")}));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1800 * 1000);

    EXPECT_EQ(w.check(true), QStringList{S("❌ Update check failed")});
    EXPECT_EQ(timer->interval(), 1800 * 1000);
    EXPECT_EQ(w.server.requests_for(tag_path).size(), 1u);

    clock.reset();
    clock.emplace(now + std::chrono::seconds(1800));
    const std::size_t from = w.console.lines().size();
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_TRUE(wait_until_over(*w.window, BusyState::checking));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.shown_since(from), QStringList{S("❌ Update check failed")});
    EXPECT_EQ(w.server.requests_for(tag_path).size(), 2u);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 7200000);
}

// Closing the window while a check waits on a silent release lookup ends the request itself, not
// only the job: the lookup reports a cancelled transfer, long before its own time-out.
TEST(UpdateCheck, ClosingTheWindowEndsARequestTheCheckWaitsOn)
{
    UpdateWindow w({{"release_tag", "v13.40"}}, "13.30");
    const auto arrived = std::make_shared<kelmora::test::Gate>();
    w.server.on("GET", "/api/repos/owner/repo/releases/tags/v13.40", [&server = w.server, arrived](const auto&, auto&) {
        arrived->open();
        server.stall();
    });
    w.window->check_for_updates(true);
    ASSERT_TRUE(arrived->wait(std::chrono::seconds(60))) << "the check never asked for the release";
    w.window->close();
    EXPECT_TRUE(w.window->stop_jobs(std::chrono::seconds(20)));
    const auto lines = w.console.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.rfind("Error fetching release info for tag 'v13.40': cancelled", 0) == 0;
                           }),
              lines.end());
}

const QString quit_question = QStringLiteral("Update Running|An update is running. Quit and resume it next time?");

// Closing the window while the installation runs asks first; No leaves the window open and the
// installation running.
TEST(UpdateInstallation, ClosingTheWindowDuringAnInstallationAsksFirst)
{
    StalledInstallation w;
    w.prompts->answer = false;
    w.window->close();
    EXPECT_EQ(w.prompts->questions, QStringList{quit_question});
    EXPECT_FALSE(w.window->jobs().closed());
    EXPECT_TRUE(w.window->installation_running());
}

// Closing the window while the installation runs, and answering Yes, stops it long before the
// download's own time-out: nothing of the player's is touched, the settings file is as it was, and
// nothing more reaches the closed window.
TEST(UpdateInstallation, ClosingTheWindowStopsARunningInstallationAndKeepsThePlayersFiles)
{
    StalledInstallation w;
    const std::size_t from = w.console.lines().size();
    w.prompts->answer = true;
    w.window->close();
    EXPECT_EQ(w.prompts->questions, QStringList{quit_question});
    // Once the job's thread has ended, whatever it reported, before or after the close, has been
    // queued: carried out now, none of it may reach the closed window.
    EXPECT_TRUE(w.window->stop_jobs(std::chrono::seconds(15)));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.shown_since(from), QStringList());
    EXPECT_TRUE(w.window->installation_running()) << "its end was not reported to the closed window";
    w.window.reset();

    EXPECT_EQ(tree_of(w.sandbox.installation()), w.before);
    EXPECT_EQ(read_file(w.client() / "conf" / "options.ini"), "player options");
    EXPECT_EQ(read_file(w.sandbox.installation() / "launcher_config.json"), w.settings);
    EXPECT_EQ(temporary_files(w.sandbox.dir / "tmp"), std::vector<std::string>{});
    const auto lines = w.console.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Installation error: The installation was cancelled"), lines.end());
}

} // namespace
} // namespace kelmora::gui::test
