#pragma once

#include "gaming_launcher.h"
#include "job.h"
#include "progress_throttle.h"
#include "theme.h"

#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPoint>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Points print as (x, y) in failure messages.
inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << "(" << point.x() << ", " << point.y() << ")";
}

// Texts print as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << "{";
    for (const QString& text : texts) {
        *out << "\n  ";
        PrintTo(text, out);
    }
    *out << " }";
}

namespace kelmora::gui::test {

// A launcher in an installation of its own: APPDATA points at a fresh temporary folder, portable
// mode looks in a folder without portable.flag, and the remote configuration is an empty local
// file, so no test reaches the network unless it says so.
class Sandbox
{
public:
    Sandbox()
    {
        std::filesystem::create_directories(appdata());
        env.set("APPDATA", appdata().string());
        set_config("{}");
    }

    // The configuration the launcher reads, from a local file.
    void set_config(const std::string& text)
    {
        kelmora::test::write_file(dir / "config.json", text);
        env.unset("LAUNCHER_CONFIG_URL");
        env.set("LAUNCHER_CONFIG_PATH", (dir / "config.json").string());
    }

    std::filesystem::path appdata() const { return dir / "appdata"; }
    std::filesystem::path installation() const { return appdata() / "Quillmarsh"; }

    CoreOptions options() const
    {
        CoreOptions options;
        options.executable_dir = (dir / "exe").string();
        return options;
    }

    // Settings that record an installed client, so the start is not a first run.
    void record_installed_version()
    {
        kelmora::test::write_file(installation() / "launcher_config.json", R"({"last_version": "13.40"})");
    }

    // An empty file where the game client's executable goes, so that PLAY has something to start.
    void place_client_executable() const
    {
        kelmora::test::write_file(installation() / "client" / "bin" / "Quillmarsh.exe", "");
    }

    // The window, with message boxes that are noted instead of shown (RecordingPrompts). Its
    // first update check, 2000 ms after construction, stays armed only when asked for.
    std::unique_ptr<GamingLauncher> open_window(bool startup_check = false) const;

    kelmora::test::TempDir dir;
    kelmora::test::EnvGuard env;
};

// Points resource_path at another folder while it lives.
class ResourceBase
{
public:
    explicit ResourceBase(const std::filesystem::path& folder)
    {
        set_resource_base_for_testing(QString::fromStdString(folder.string()));
    }
    ~ResourceBase() { set_resource_base_for_testing(std::nullopt); }
    ResourceBase(const ResourceBase&) = delete;
    ResourceBase& operator=(const ResourceBase&) = delete;
};

template <class Widget>
Widget* child(const QObject& parent, const char* object_name)
{
    auto* widget = parent.findChild<Widget*>(QString::fromLatin1(object_name));
    EXPECT_NE(widget, nullptr) << object_name;
    return widget;
}

// The names of the entries in a temporary folder.
inline std::vector<std::string> temporary_files(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The status line in the card; the footer's "status" label is another.
// A status text and a log line as the window echoes them on the console (KELMORA_ECHO_WINDOW_TEXT).
inline QString S(const char* text)
{
    return QStringLiteral("status: ") + QString::fromUtf8(text);
}

inline QString L(const char* text)
{
    return QStringLiteral("log: ") + QString::fromUtf8(text);
}

inline QLabel* status_line(const QObject& window)
{
    return child<QLabel>(*child<QWidget>(window, "card"), "status");
}

inline QStringList log_lines(const QObject& window)
{
    return child<QTextEdit>(window, "log_text")->toPlainText().split(QLatin1Char('\n'));
}

// Answers the window's message boxes without showing them, and notes each one together with what
// the window showed at that moment.
class RecordingPrompts : public Prompts
{
public:
    struct Message
    {
        Kind kind;
        QString title;
        QString text;
        QString status;      // the status line while the box was open
        bool progress_shown; // whether the progress bar was shown then
        QWidget* parent;
    };

    // Puts a new one in the window's place and returns it; the window owns it.
    static RecordingPrompts& install(GamingLauncher& window)
    {
        auto prompts = std::make_unique<RecordingPrompts>();
        RecordingPrompts& installed = *prompts;
        window.set_prompts(std::move(prompts));
        return installed;
    }

    void show_message(QWidget* parent, Kind kind, const QString& title, const QString& text) override
    {
        // A box over the configuration dialog belongs to the window behind it.
        const QWidget* window = qobject_cast<GamingLauncher*>(parent) ? parent : parent->parentWidget();
        messages.push_back({kind, title, text, status_line(*window)->text(),
                            !child<QProgressBar>(*window, "progress_bar")->isHidden(), parent});
    }

    bool ask_question(QWidget*, const QString& title, const QString& text) override
    {
        questions.push_back(title + QLatin1Char('|') + text);
        return answer;
    }

    void open_url(const QUrl& url) override { opened_urls.push_back(url); }

    std::vector<Message> messages;
    QStringList questions;
    std::vector<QUrl> opened_urls;
    bool answer = true;
};

// Takes what a job run on the test's own thread (run_job) reports, in order: "progress {p}",
// "status {text}", "log {text}", "ask {title}|{text}", "client changing {true|false}". Questions get
// `answer`.
class RecordingReporter : public JobReporter
{
public:
    void progress(double percent) override
    {
        percents.push_back(percent);
        events << QStringLiteral("progress ") + QString::number(percent);
    }
    void whole_progress(int percent) override { progress(percent); }
    void status(const QString& text) override
    {
        statuses << text;
        events << QStringLiteral("status ") + text;
    }
    void log(const QString& text) override { events << QStringLiteral("log ") + text; }
    bool ask(const QString& title, const QString& text) override
    {
        events << QStringLiteral("ask ") + title + QLatin1Char('|') + text;
        return answer;
    }
    void client_changing(bool changing) override
    {
        events << QStringLiteral("client changing ") + (changing ? QStringLiteral("true") : QStringLiteral("false"));
    }

    std::vector<double> percents;
    QStringList statuses;
    QStringList events;
    bool answer = false;
};

// A steady clock that stands still until the test moves it, for a ProgressThrottle.
class ManualClock
{
public:
    ProgressThrottle::Clock function() const
    {
        return [now = now_] { return *now; };
    }
    void advance(std::chrono::steady_clock::duration by) { *now_ += by; }

private:
    std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
        std::make_shared<std::chrono::steady_clock::time_point>();
};

// Waits, running the event loop, until the window has handed over the results of every job of
// that busy state (generously bounded); true when it has.
inline bool wait_until_over(const GamingLauncher& window, BusyState busy)
{
    return QTest::qWaitFor([&] { return !window.jobs().running(busy); }, 20000);
}

// Waits, running the event loop, until the window's look for the client executable has answered
// (generously bounded); true when it has.
inline bool wait_for_client_presence(const GamingLauncher& window)
{
    return QTest::qWaitFor([&] { return window.client_present().has_value(); }, 20000);
}

// Stops the window's first update check, so that a test that runs for two seconds does not see it.
inline void disarm_startup_check(GamingLauncher& window)
{
    child<QTimer>(window, "startup_update_check_timer")->stop();
}

inline std::unique_ptr<GamingLauncher> Sandbox::open_window(bool startup_check) const
{
    auto window = std::make_unique<GamingLauncher>(options());
    RecordingPrompts::install(*window);
    if (!startup_check) {
        disarm_startup_check(*window);
    }
    return window;
}

} // namespace kelmora::gui::test
