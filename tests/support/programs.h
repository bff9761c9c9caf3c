#pragma once

// Programs that the end-to-end tests start and read: any program's output line by line, and the
// demo services with the environment that points a launcher at them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kelmora::test {

// Generous: the two cores of a test machine may be busy with other builds.
constexpr int line_timeout_ms = 120000;

// A program started for the test, whose standard output is read line by line and whose standard
// error is kept for a failure message. Killed when the test no longer needs it.
class Program
{
public:
    Program(const QString& executable,
            const QStringList& arguments,
            const QProcessEnvironment& environment,
            const QString& working_dir = {})
    {
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(working_dir);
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
                const QString line = read_line();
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

    // Waits for the program to end by itself and reads what it printed until then; its exit code,
    // or no value when it crashed or was still running when the time ran out.
    std::optional<int> wait_for_exit()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.waitForFinished(line_timeout_ms);
        }
        while (process_.canReadLine()) {
            lines_ << read_line();
        }
        if (process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit) {
            return std::nullopt;
        }
        return process_.exitCode();
    }

    bool running() const { return process_.state() != QProcess::NotRunning; }

    // Reads what it printed, waiting up to `ms` for more. A program whose output nobody reads
    // stops at its next line once the pipe is full, so a test that waits for something else while
    // the program runs keeps reading.
    void keep_reading(int ms)
    {
        if (running()) {
            process_.waitForReadyRead(ms);
        }
        while (process_.canReadLine()) {
            lines_ << read_line();
        }
    }
    // Gives the program up to `ms` to end; whether it has.
    bool ends_within(int ms) { return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms); }

    // What it printed so far on both streams, for a failure message.
    std::string transcript()
    {
        return lines_.join(QLatin1Char('\n')).toStdString() + "\nand on standard error:\n" + errors().toStdString();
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
    // One line of standard output without its ending: "\n", or "\r\n" from a Windows program.
    QString read_line()
    {
        QByteArray line = process_.readLine();
        line.chop(line.endsWith("\r\n") ? 2 : (line.endsWith('\n') ? 1 : 0));
        return QString::fromUtf8(line);
    }

    QProcess process_;
    QStringList lines_;
};

// The demo services serving one client version (and what further options publish), and the
// environment that points the launcher at them.
class DemoServices
{
public:
    // `services` and `client`: the demo services' program and the stand-in client it serves.
    DemoServices(const std::string& services,
                 const std::string& client,
                 const std::string& version,
                 const QStringList& options = {})
        : program_(QString::fromStdString(services),
                   QStringList{QStringLiteral("--client"), QString::fromStdString(client), QStringLiteral("--port"),
                               QStringLiteral("0"), QStringLiteral("--version"), QString::fromStdString(version)} +
                       options,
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
    QProcessEnvironment launcher_environment(const std::filesystem::path& appdata,
                                             const std::filesystem::path& temporary,
                                             const std::filesystem::path& runtime) const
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
    // One of the settings the services printed ("LAUNCHER_CONFIG_URL", ...).
    std::string setting(const char* name) const { return settings_.value(QString::fromLatin1(name)).toStdString(); }

private:
    Program program_;
    QMap<QString, QString> settings_;
};

// Waits for what another process does without telling the test; true as soon as the condition
// holds, false when it still does not after the generous bound. Meanwhile it reads the output of
// `reading`, a program that runs on and prints.
inline bool eventually(const std::function<bool()>& condition, Program* reading = nullptr)
{
    const QDeadlineTimer deadline(line_timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        if (reading != nullptr && reading->running()) {
            reading->keep_reading(20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

} // namespace kelmora::test
