#include "gui_support.h"

#include "support/console_capture.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::FixtureServer;
using kelmora::test::Gate;
using kelmora::test::read_file;
using kelmora::test::write_file;

const QString not_found = QStringLiteral("Could not find client executable. Expected: client/bin/Quillmarsh.exe");

// Puts the stand-in game client in place as client/bin/Quillmarsh.exe; it records each start as a
// line in the returned file.
fs::path install_stand_in(Sandbox& sandbox)
{
    const fs::path client = sandbox.installation() / "client" / "bin" / "Quillmarsh.exe";
    fs::create_directories(client.parent_path());
    fs::copy_file(kelmora::test::built_file(KELMORA_DEMO_CLIENT), client);
    const fs::path record = sandbox.dir / "starts.jsonl";
    sandbox.env.set("KELMORA_DEMO_CLIENT_RECORD", record.string());
    return record;
}

// The record's lines once it holds `count` of them (the started clients write them on their own
// time), or what it holds after a generous bound.
std::string recorded_starts(const fs::path& record, long count)
{
    std::string starts;
    for (int i = 0; i < 400 && std::count(starts.begin(), starts.end(), '\n') < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        starts = read_file(record);
    }
    return starts;
}

// A launch that fails shows the reason in the status line and, once, in the log, then the "Launch
// Error" box: nothing installed (the client went after PLAY was last enabled), or a client the
// system cannot start (a folder by the client's name). PLAY then follows what is on disk.
TEST(PlayAction, AFailedLaunchShowsTheReasonInStatusAndLogThenTheLaunchError)
{
    struct Case
    {
        const char* name;
        std::function<void(Sandbox&)> prepare;
        QString reason;
        bool client_there;
    };
    const Case cases[] = {
        {"nothing installed", [](Sandbox&) {}, not_found, false},
        {"the client cannot be started",
         [](Sandbox& s) { fs::create_directories(s.installation() / "client" / "bin" / "Quillmarsh.exe"); },
         QString::fromUtf8(std::strerror(EACCES)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.record_installed_version();
        c.prepare(sandbox);
        auto window = sandbox.open_window();
        auto& prompts = RecordingPrompts::install(*window);
        auto* play = child<QPushButton>(*window, "play_btn");

        // Called as the click does: PLAY may already be disabled for a missing client.
        window->launch_kelmora();
        EXPECT_EQ(status_line(*window)->text(), "🚀 Launching Kelmora...");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.messages.empty(); }, 20000));

        ASSERT_EQ(prompts.messages.size(), 1u);
        const auto& box = prompts.messages[0];
        EXPECT_EQ(box.kind, Prompts::Kind::critical);
        EXPECT_EQ(box.title, "Launch Error");
        EXPECT_EQ(box.text, QStringLiteral("Failed to launch Kelmora: ") + c.reason);
        EXPECT_EQ(box.parent, window.get());
        EXPECT_EQ(box.status, QStringLiteral("❌ Launch failed: ") + c.reason)
            << "the status line says it before the box, so that the box never leaves a stale one behind";
        EXPECT_EQ(status_line(*window)->text(), QStringLiteral("❌ Launch failed: ") + c.reason);
        const QStringList log = log_lines(*window);
        EXPECT_EQ(log.last(), QStringLiteral("❌ Failed to launch: ") + c.reason);
        EXPECT_EQ(log.filter(c.reason).size(), 1) << "the reason is logged once";
        ASSERT_TRUE(wait_for_client_presence(*window));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->jobs().running(BusyState::idle); }, 20000));
        EXPECT_EQ(play->isEnabled(), c.client_there);
    }
}

// The login service cannot be reached: the refresh gives up, the client starts all the same, and
// every click starts it again.
TEST(PlayAction, StartsTheClientEvenWhenTheLoginServiceIsUnreachable)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    sandbox.set_config(R"({"login_url": "http://127.0.0.1:1/login"})");
    const fs::path record = install_stand_in(sandbox);
    auto window = sandbox.open_window();
    auto& prompts = RecordingPrompts::install(*window);
    auto* play = child<QPushButton>(*window, "play_btn");

    play->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status_line(*window)->text() == "✅ Kelmora launched successfully!"; }, 20000));
    EXPECT_EQ(log_lines(*window).last(), "🚀 Kelmora client launched!");
    play->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log_lines(*window).count(QStringLiteral("🚀 Kelmora client launched!")) == 2; }, 20000));

    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(play->isEnabled());
    EXPECT_EQ(log_lines(*window).count(QStringLiteral("🚀 Kelmora client launched!")), 2);
    std::istringstream lines(recorded_starts(record, 2));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(nlohmann::json::parse(line)["cwd"],
                  fs::canonical(sandbox.installation() / "client" / "bin").string());
    }
    EXPECT_EQ(count, 2);
}

// While the login service holds the refresh's request, the window goes on: the status line says
// the game is being launched, nothing is started yet, and the event loop turns. Once the service
// answers, the cache is written, then the client starts and the texts follow as ever.
TEST(PlayAction, TheWindowGoesOnWhileTheLoginServiceStalls)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    FixtureServer login;
    const auto gate = std::make_shared<Gate>();
    login.on("POST", "/login", [gate](const auto&, auto& res) {
        gate->wait();
        res.set_content(R"({"boostedcreature": "Dragon", "creatureraceid": 34})", "application/json");
    });
    sandbox.set_config(nlohmann::ordered_json{{"login_url", login.url("/login")}}.dump());
    const fs::path record = install_stand_in(sandbox);
    CoreOptions options = sandbox.options();
    options.services.login_timeout = std::chrono::seconds(60);
    auto window = std::make_unique<GamingLauncher>(options);
    disarm_startup_check(*window);
    auto& prompts = RecordingPrompts::install(*window);
    auto* play = child<QPushButton>(*window, "play_btn");
    const fs::path cache = sandbox.installation() / "client" / "cache" / "boostedcreature.json";

    play->click();
    EXPECT_EQ(status_line(*window)->text(), "🚀 Launching Kelmora...");
    // The event loop turns while the request is held (the service answers only once opened).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login.requests_for("/login").empty(); }, 20000));
    bool turned = false;
    QTimer::singleShot(0, window.get(), [&] { turned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 20000));
    EXPECT_EQ(status_line(*window)->text(), "🚀 Launching Kelmora...");
    EXPECT_FALSE(log_lines(*window).contains(QStringLiteral("🚀 Kelmora client launched!")));
    EXPECT_TRUE(play->isEnabled());
    EXPECT_FALSE(fs::exists(record)) << "the client started before the refresh had ended";

    gate->open();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status_line(*window)->text() == "✅ Kelmora launched successfully!"; }, 20000));
    EXPECT_EQ(log_lines(*window).last(), "🚀 Kelmora client launched!");
    EXPECT_EQ(read_file(cache), R"({"boostedcreature": "Dragon", "creatureraceid": 34})");
    EXPECT_TRUE(prompts.messages.empty());
    const std::string starts = recorded_starts(record, 1);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1);
}

} // namespace
} // namespace kelmora::gui::test
