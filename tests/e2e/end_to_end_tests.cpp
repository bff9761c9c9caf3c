// The real launcher executable, on the offscreen platform, against the demo services: a new
// player's first start installs the client, the next start finds it up to date, and a newer
// configured version updates it while the player's own settings survive. The packaged executable
// replaces itself with a signed newer launcher the services publish and starts it, and refuses
// every release it cannot trust.

#include "net/http_session.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

// The demo services of this build, serving its stand-in client.
DemoServices demo_services(const std::string& version, const QStringList& options = {})
{
    return DemoServices(built_file(KELMORA_DEMO_SERVICES), built_file(KELMORA_DEMO_CLIENT), version, options);
}

std::string recorded_version(const fs::path& settings_file)
{
    const auto settings = nlohmann::json::parse(read_file(settings_file), nullptr, false);
    return settings.is_object() ? settings.value("last_version", std::string("(missing)")) : "(unreadable)";
}

QString status(const char* text)
{
    return QStringLiteral("status: ") + QString::fromUtf8(text);
}

QString log(const char* text)
{
    return QStringLiteral("log: ") + QString::fromUtf8(text);
}

// Starts the launcher and waits for it to show `last_line` (a status text or log line as echoed);
// returns every line it printed up to then. The launcher is ended afterwards.
QStringList run_launcher_until(const QProcessEnvironment& environment, const QString& last_line)
{
    Program launcher(QString::fromStdString(built_file(KELMORA_LAUNCHER)), {}, environment);
    const bool reached = launcher.wait_for(last_line).has_value();
    EXPECT_TRUE(reached) << "the launcher never showed \"" << last_line.toStdString() << "\"; it printed:\n"
                         << launcher.transcript();
    return launcher.lines();
}

// The paths of everything in a folder, one a line.
std::string listing(const fs::path& folder)
{
    std::string paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths += entry.path().string() + "\n";
    }
    return paths;
}

TEST(EndToEnd, InstallsTheClientFindsItUpToDateAndUpdatesItKeepingThePlayersSettings)
{
    TempDir dir;
    const fs::path appdata = dir / "appdata";
    const fs::path temporary = dir / "tmp";
    fs::create_directories(appdata);
    fs::create_directories(temporary);
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const QString installed = log("🎉 Installation completed successfully!");
    const fs::path installation = appdata / "Quillmarsh";
    const fs::path client = installation / "client";

    {
        SCOPED_TRACE("first start: nothing installed");
        DemoServices services = demo_services("13.40");
        ASSERT_TRUE(services.ready());
        const QStringList lines =
            run_launcher_until(services.launcher_environment(appdata, temporary, runtime), installed);
        EXPECT_TRUE(lines.contains(status("✅ Installation completed!")));
        EXPECT_TRUE(lines.contains(log("📋 Current version: Not installed")));
        EXPECT_TRUE(lines.contains(log("📦 Kelmora is not installed. Starting automatic download...")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Download progress: 10/100 = 10.0%")));
        EXPECT_TRUE(lines.contains(status("⬇️ Downloading: 100.0%")));
        EXPECT_EQ(recorded_version(installation / "launcher_config.json"), "13.40");
        EXPECT_EQ(read_file(client / "version.txt"), "13.40");
        EXPECT_TRUE(fs::is_regular_file(client / "bin" / "Quillmarsh.exe"));
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "[graphics]\r\nfullscreen=false\r\nvsync=true\r\n");

        SCOPED_TRACE("second start: up to date");
        const QStringList again = run_launcher_until(services.launcher_environment(appdata, temporary, runtime),
                                                     log("✅ You have the latest Kelmora version!"));
        EXPECT_TRUE(again.contains(log("📋 Current version: 13.40")));
        EXPECT_TRUE(again.contains(status("✅ Up to date")));
        EXPECT_FALSE(again.contains(status("🔄 Preparing download...")));
    }

    // The player changes a setting of the client; then a newer client is published.
    write_file(client / "conf" / "options.ini", "[graphics]\r\nfullscreen=true\r\n");
    write_file(client / "conf" / "my-keys.ini", "F1=heal\r\n");
    {
        SCOPED_TRACE("a newer version is published");
        DemoServices services = demo_services("13.41");
        ASSERT_TRUE(services.ready());
        const QStringList lines =
            run_launcher_until(services.launcher_environment(appdata, temporary, runtime), installed);
        EXPECT_TRUE(lines.contains(log("🌐 Latest version: 13.41")));
        EXPECT_TRUE(lines.contains(log("⚙️ Auto-install enabled via config. Starting update...")));
        EXPECT_EQ(recorded_version(installation / "launcher_config.json"), "13.41");
        EXPECT_EQ(read_file(client / "version.txt"), "13.41");
        EXPECT_EQ(read_file(client / "README.txt"), "Kelmora demo client 13.41\r\n");
        EXPECT_EQ(read_file(client / "conf" / "options.ini"), "[graphics]\r\nfullscreen=true\r\n");
        EXPECT_EQ(read_file(client / "conf" / "my-keys.ini"), "F1=heal\r\n");
    }
    EXPECT_EQ(listing(temporary), "") << "an installation left files in the temporary folder";
}

QString text_of(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// The permission bits the copied launcher gets, which its replacement must keep.
constexpr fs::perms launcher_permissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec; // 0750

// A copy of the packaged launcher in a fresh folder, started offscreen in a working folder of its
// own, with its installation, temporary and runtime folders beside it. The newer launcher the
// services publish is a stand-in shell script that records the folder it was started in.
class SelfUpdateRun
{
public:
    SelfUpdateRun()
    {
        for (const fs::path& folder : {appdata, temporary, runtime, work, executable.parent_path()}) {
            fs::create_directories(folder);
        }
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy_file(built_file(KELMORA_PACKAGED_LAUNCHER), executable);
        fs::permissions(executable, launcher_permissions);
        // One rename, so that the test never reads half of it.
        write_file(newer_launcher, "#!/bin/sh\npwd -P >'" + started_in.string() + ".tmp' && mv '" +
                                       started_in.string() + ".tmp' '" + started_in.string() + "'\n");
    }

    // The demo services' options that publish the stand-in as launcher 2.0.1.
    QStringList publish() const
    {
        return {QStringLiteral("--launcher"), text_of(newer_launcher), QStringLiteral("--launcher-version"),
                QStringLiteral("2.0.1")};
    }

    std::unique_ptr<Program> start(const DemoServices& services) const
    {
        return std::make_unique<Program>(text_of(executable), QStringList(),
                                         services.launcher_environment(appdata, temporary, runtime), text_of(work));
    }

    // What the update leaves in the temporary folder: the download, its signature, the script.
    std::string self_update_files() const
    {
        std::string names;
        for (const auto& entry : fs::directory_iterator(temporary)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("kelmora-launcher-") || name.starts_with("launcher_update")) {
                names += name + "\n";
            }
        }
        return names;
    }

    TempDir dir;
    const fs::path appdata = dir / "appdata";
    const fs::path temporary = dir / "tmp";
    const fs::path runtime = dir / "runtime";
    const fs::path work = dir / "work";
    const fs::path executable = dir / "bin" / "zididoreradezuv";
    const fs::path newer_launcher = dir / "newer-launcher";
    const fs::path started_in = dir / "started-in";
};

fs::perms permissions_of(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::mask;
}

// Two launchers started at once on a first run: one takes the installation directory and installs,
// the other brings its window to the front and ends.
// The demo's archives can resume: they carry a strong ETag and Last-Modified, and a request for the
// rest of one with the ETag as If-Range gets exactly the rest; the players-online endpoint answers.
TEST(EndToEnd, TheDemoArchivesCarryValidatorsAndAnswerARangeWithTheRest)
{
    DemoServices services = demo_services("13.40");
    ASSERT_TRUE(services.ready());
    net::HttpSession session;
    net::HttpRequest request;
    request.url = services.setting("LAUNCHER_CONFIG_URL");
    const net::HttpResponse config = session.perform(request);
    ASSERT_TRUE(config.ok()) << config.error;
    request.url = nlohmann::json::parse(config.body).value("download_link", std::string());
    const net::HttpResponse whole = session.perform(request);
    ASSERT_TRUE(whole.ok()) << whole.error;
    const std::optional<std::string> etag = whole.header("ETag");
    ASSERT_TRUE(etag.has_value());
    EXPECT_EQ(etag->front(), '"') << "a strong validator";
    EXPECT_TRUE(whole.header("Last-Modified").has_value());

    request.headers = {{"Range", "bytes=1000-"}, {"If-Range", *etag}};
    const net::HttpResponse rest = session.perform(request);
    ASSERT_TRUE(rest.ok()) << rest.error;
    EXPECT_EQ(rest.status, 206);
    EXPECT_TRUE(rest.body == whole.body.substr(1000)) << "the rest of the archive, from byte 1000";

    net::HttpRequest players;
    players.url = services.setting("KELMORA_GAME_WEBSITE_URL") + "/api/online";
    const net::HttpResponse online = session.perform(players);
    ASSERT_TRUE(online.ok()) << online.error;
    EXPECT_EQ(nlohmann::json::parse(online.body).value("online", -1), 57);
}

TEST(EndToEnd, TwoLaunchersStartedAtOnceInstallOnceAndTheSecondHandsOver)
{
    TempDir dir;
    const fs::path appdata = dir / "appdata";
    const fs::path temporary = dir / "tmp";
    const fs::path runtime = dir / "runtime";
    fs::create_directories(appdata);
    fs::create_directories(temporary);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    DemoServices services = demo_services("13.40");
    ASSERT_TRUE(services.ready());
    const QProcessEnvironment environment = services.launcher_environment(appdata, temporary, runtime);
    Program first(QString::fromStdString(built_file(KELMORA_LAUNCHER)), {}, environment);
    Program second(QString::fromStdString(built_file(KELMORA_LAUNCHER)), {}, environment);

    const QDeadlineTimer deadline(line_timeout_ms);
    while (!first.ends_within(50) && !second.ends_within(50) && !deadline.hasExpired()) {
    }
    ASSERT_FALSE(first.running() && second.running()) << "neither launcher ended";
    Program& handed_over = first.running() ? second : first;
    Program& installing = first.running() ? first : second;
    EXPECT_EQ(handed_over.wait_for_exit(), 0) << handed_over.transcript();
    const QString installation = QString::fromStdString((appdata / "Quillmarsh").string());
    EXPECT_TRUE(handed_over.lines().contains(QStringLiteral("The launcher already runs for ") + installation +
                                             QStringLiteral(": its window was brought to the front")))
        << handed_over.transcript();
    EXPECT_FALSE(handed_over.lines().contains(log("📦 Kelmora is not installed. Starting automatic download...")));

    EXPECT_TRUE(installing.wait_for(log("🎉 Installation completed successfully!"))) << installing.transcript();
    EXPECT_TRUE(
        installing.lines().contains(QStringLiteral("Another start of the launcher brought this window to the front")) ||
        installing.wait_for(QStringLiteral("Another start of the launcher brought this window to the front")))
        << installing.transcript();
    EXPECT_EQ(read_file(appdata / "Quillmarsh" / "client" / "version.txt"), "13.40");
}

TEST(EndToEnd, ThePackagedLauncherReplacesItselfWithASignedNewerReleaseAndStartsIt)
{
    SelfUpdateRun run;
    DemoServices services = demo_services("13.40", run.publish());
    ASSERT_TRUE(services.ready());
    const auto launcher = run.start(services);
    const QString applying = QString::fromUtf8("🔁 Applying launcher update and restarting...");
    ASSERT_TRUE(launcher->wait_for(QStringLiteral("log: ") + applying)) << launcher->transcript();
    EXPECT_TRUE(launcher->lines().contains(log("⚙️ Auto-installing new launcher 2.0.1...")));
    EXPECT_TRUE(launcher->lines().contains(log("🔄 Starting launcher self-update...")));
    EXPECT_TRUE(launcher->lines().contains(QStringLiteral("status: ") + applying));
    EXPECT_EQ(launcher->wait_for_exit(), std::optional<int>(0)) << launcher->transcript();

    ASSERT_TRUE(eventually([&] { return fs::exists(run.started_in); })) << "the new launcher was never started";
    EXPECT_EQ(read_file(run.started_in), fs::canonical(run.work).string() + "\n") << "not in the old working folder";
    EXPECT_TRUE(read_file(run.executable) == read_file(run.newer_launcher)) << "the executable was not replaced";
    EXPECT_EQ(permissions_of(run.executable), launcher_permissions);
    // The script removes the download, its signature and itself right after starting the launcher.
    EXPECT_TRUE(eventually([&] { return listing(run.temporary).empty(); })) << "left in the temporary folder:\n"
                                                                            << listing(run.temporary);
}

TEST(EndToEnd, ThePackagedLauncherRefusesAReleaseItCannotTrustAndKeepsRunning)
{
    struct Case
    {
        const char* name;
        QStringList options;
        // The window's failure, and the start of the core's line saying why, which the window's line
        // ends with.
        const char* failure;
        const char* reason;
    };
    const Case cases[] = {
        {"the file differs from the signed digest",
         {QStringLiteral("--launcher-tamper")},
         "Failed to apply launcher update",
         "Error applying launcher update: the file's SHA-256 "},
        {"signed by another key",
         {QStringLiteral("--launcher-other-key")},
         "Failed to apply launcher update",
         "Error applying launcher update: the signature does not verify with the release signing key"},
        {"an older version signed, published under a newer tag",
         {QStringLiteral("--launcher-sign-version"), QStringLiteral("1.9.0")},
         "Failed to apply launcher update",
         "Error applying launcher update: the signed version 1.9.0 is not the release's version 2.0.1"},
        {"no signature file",
         {QStringLiteral("--launcher-no-signature")},
         "Failed to apply launcher update",
         "Error applying launcher update: the update has no signature file"},
    };
    const std::string original = read_file(built_file(KELMORA_PACKAGED_LAUNCHER));
    ASSERT_FALSE(original.empty());
    const QString installed = log("🎉 Installation completed successfully!");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateRun run;
        DemoServices services = demo_services("13.40", run.publish() + c.options);
        ASSERT_TRUE(services.ready());
        const auto launcher = run.start(services);
        const QString reason = QString::fromUtf8(c.reason);
        const QString failed = log("❌ Launcher self-update failed: ") + QString::fromUtf8(c.failure) +
                               QStringLiteral(": ") + reason.mid(reason.indexOf(QStringLiteral(": ")) + 2);
        ASSERT_TRUE(launcher->wait_for_line([&](const QString& line) { return line.startsWith(failed); }))
            << launcher->transcript();
        EXPECT_TRUE(std::any_of(launcher->lines().begin(), launcher->lines().end(), [&](const QString& line) {
            return line.startsWith(reason);
        })) << launcher->transcript();
        // It keeps running: the client installation that the start-up began beside the update
        // completes, and the launcher is still there afterwards.
        EXPECT_TRUE(launcher->lines().contains(installed) || launcher->wait_for(installed)) << launcher->transcript();
        EXPECT_TRUE(launcher->running());
        launcher->stop();

        EXPECT_FALSE(launcher->lines().contains(log("🔁 Applying launcher update and restarting...")));
        EXPECT_TRUE(read_file(run.executable) == original) << "the executable was changed";
        EXPECT_EQ(permissions_of(run.executable), launcher_permissions);
        EXPECT_EQ(run.self_update_files(), "") << "the refused download was left behind";
        EXPECT_FALSE(fs::exists(run.started_in));
    }
}

} // namespace
} // namespace kelmora::test
