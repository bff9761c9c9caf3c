// The real launcher executable, on the offscreen platform, against the demo services: a new
// player's first start installs the client, the next start finds it up to date, and a newer
// configured version updates it while the player's own settings survive.

#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

// Generous: the two cores of a test machine may be busy with other builds.
constexpr int line_timeout_ms = 120000;

// A program started for the test, whose standard output is read line by line and whose standard
// error is kept for a failure message. Killed when the test no longer needs it.
class Program
{
public:
    Program(const QString& executable, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process_.setProcessEnvironment(environment);
        process_.start(executable, arguments);
        EXPECT_TRUE(process_.waitForStarted(30000)) << executable.toStdString();
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Reads standard output until a line satisfies the predicate; that line, or no value when the
    // program ended or the time ran out first.
    std::optional<QString> wait_for_line(const std::function<bool(const QString&)>& wanted)
    {
        const QDeadlineTimer deadline(line_timeout_ms);
        for (;;) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
                lines_ << line;
                if (wanted(line)) {
                    return line;
                }
            }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning ||
                !process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                if (!process_.canReadLine()) {
                    return std::nullopt;
                }
            }
        }
    }

    std::optional<QString> wait_for(const QString& line)
    {
        return wait_for_line([&](const QString& candidate) { return candidate == line; });
    }

    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }

    // Every line read so far.
    const QStringList& lines() const { return lines_; }
    // What it wrote on standard error so far.
    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

private:
    QProcess process_;
    QStringList lines_;
};

// The demo services serving one client version, and the environment that points the launcher at
// them.
class DemoServices
{
public:
    explicit DemoServices(const std::string& version)
        : program_(QStringLiteral(KELMORA_DEMO_SERVICES),
                   {QStringLiteral("--client"), QStringLiteral(KELMORA_DEMO_CLIENT), QStringLiteral("--port"),
                    QStringLiteral("0"), QStringLiteral("--version"), QString::fromStdString(version)},
                   QProcessEnvironment::systemEnvironment())
    {
        const auto last = program_.wait_for_line([&](const QString& line) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0 &&
                (line.startsWith(QLatin1String("KELMORA_")) || line.startsWith(QLatin1String("LAUNCHER_")))) {
                settings_.insert(line.left(equals), line.mid(equals + 1));
            }
            return line.startsWith(QLatin1String("KELMORA_GAME_WEBSITE_URL="));
        });
        EXPECT_TRUE(last.has_value()) << "the demo services did not say where they serve";
    }

    // The environment of a launcher pointed at these services.
    QProcessEnvironment
    launcher_environment(const fs::path& appdata, const fs::path& temporary, const fs::path& runtime) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LAUNCHER_CONFIG_PATH"));
        for (const QString& name : settings_.keys()) {
            environment.insert(name, settings_.value(name));
        }
        environment.insert(QStringLiteral("APPDATA"), QString::fromStdString(appdata.string()));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temporary.string()));
        // Qt's own runtime folder, which would otherwise go into the temporary folder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("KELMORA_ECHO_WINDOW_TEXT"), QStringLiteral("1"));
        return environment;
    }

    bool ready() const { return settings_.contains(QStringLiteral("LAUNCHER_CONFIG_URL")); }

private:
    Program program_;
    QMap<QString, QString> settings_;
};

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
    Program launcher(QStringLiteral(KELMORA_LAUNCHER), {}, environment);
    const bool reached = launcher.wait_for(last_line).has_value();
    EXPECT_TRUE(reached) << "the launcher never showed \"" << last_line.toStdString() << "\"; it printed:\n"
                         << launcher.lines().join(QLatin1Char('\n')).toStdString() << "\nand on standard error:\n"
                         << launcher.errors().toStdString();
    return launcher.lines();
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
        DemoServices services("13.40");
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
        DemoServices services("13.41");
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
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(temporary)) {
        left += entry.path().string() + "\n";
    }
    EXPECT_EQ(left, "") << "an installation left files in the temporary folder";
}

} // namespace
} // namespace kelmora::test

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
