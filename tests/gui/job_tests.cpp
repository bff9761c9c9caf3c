#include "gui_support.h"

#include "support/gate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGraphicsEffect>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace kelmora::gui::test {
namespace {

using kelmora::test::Gate;

// A JobHost whose sinks note what reaches them, in order, and on which thread.
struct Host
{
    void note(const QString& what)
    {
        seen << what;
        threads.push_back(QThread::currentThread());
    }

    QStringList seen;
    std::vector<QThread*> threads;
    bool answer = true;
    // Runs while a question is shown, before it is answered.
    std::function<void()> while_asking;
    int busy_changes = 0;
    JobHost host{JobSinks{[this](double percent) { note(QStringLiteral("progress ") + QString::number(percent)); },
                          [this](const QString& text) { note(QStringLiteral("status ") + text); },
                          [this](const QString& text) { note(QStringLiteral("log ") + text); },
                          [this](const QString& title, const QString& text) {
                              note(QStringLiteral("ask ") + title + QLatin1Char('|') + text);
                              if (while_asking) {
                                  while_asking();
                              }
                              return answer;
                          },
                          [this](int percent) { note(QStringLiteral("whole progress ") + QString::number(percent)); },
                          [this](bool changing) {
                              note(QStringLiteral("client changing ") +
                                   (changing ? QStringLiteral("true") : QStringLiteral("false")));
                          }},
                 [this] { ++busy_changes; }};
};

// A job that waits until it is asked to stop (bounded, so a job that is never stopped ends the
// test instead of hanging it); its value says whether it was asked.
bool wait_for_stop(const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
    return stop.stop_requested();
}

TEST(JobHost, HandsTheResultOverOnceOnTheGuiThreadAfterWhatTheJobReported)
{
    Host h;
    int results = 0;
    h.host.start<int>(
        BusyState::checking,
        [](std::stop_token, JobReporter& reporter) {
            reporter.status(QStringLiteral("one"));
            reporter.progress(12.5);
            reporter.log(QStringLiteral("two"));
            const bool yes = reporter.ask(QStringLiteral("Title"), QStringLiteral("Question?"));
            reporter.log(yes ? QStringLiteral("yes") : QStringLiteral("no"));
            return 42;
        },
        [&](const JobResult<int>& result) {
            ++results;
            h.note(result.ok() ? QStringLiteral("result %1").arg(result.value()) : QStringLiteral("failure"));
        });
    EXPECT_EQ(h.host.busy_state(), BusyState::checking);
    EXPECT_EQ(h.busy_changes, 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return results > 0; }, 20000));
    // The thread has ended once wait() says so: whatever it queued is queued, and runs now.
    EXPECT_TRUE(h.host.wait(std::chrono::seconds(20)));
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(results, 1);
    EXPECT_EQ(h.seen,
              QStringList({"status one", "progress 12.5", "log two", "ask Title|Question?", "log yes", "result 42"}));
    for (QThread* thread : h.threads) {
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    }
    EXPECT_EQ(h.host.busy_state(), BusyState::idle);
    EXPECT_EQ(h.busy_changes, 2);
}

// Whatever a job throws becomes its failure; the thread ends cleanly and the receiver hears of it.
TEST(JobHost, AnExceptionBecomesTheJobsFailure)
{
    struct Case
    {
        const char* name;
        std::function<int()> body;
        const char* error;
    };
    const Case cases[] = {
        {"a runtime error", []() -> int { throw std::runtime_error("no network"); }, "no network"},
        {"a launcher error", []() -> int { throw LauncherError("The installation was cancelled"); },
         "The installation was cancelled"},
        {"something that is no exception", []() -> int { throw 7; }, "unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RecordingReporter reporter;
            const JobResult<int> result =
                run_job<int>([&](std::stop_token, JobReporter&) { return c.body(); }, std::stop_token(), reporter);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), QString::fromUtf8(c.error));
        }
        Host h;
        std::vector<JobResult<int>> results;
        h.host.start<int>(
            BusyState::installing, [&](std::stop_token, JobReporter&) { return c.body(); },
            [&](const JobResult<int>& result) { results.push_back(result); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }, 20000));
        EXPECT_TRUE(h.host.wait(std::chrono::seconds(20)));
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(results.size(), 1u);
        ASSERT_FALSE(results[0].ok());
        EXPECT_EQ(results[0].error(), QString::fromUtf8(c.error));
        EXPECT_EQ(h.host.busy_state(), BusyState::idle);
    }
}

// Closing answers No to a question a job waits on, whether the question is open or not yet shown,
// asks every running job to stop, and hands over nothing more.
TEST(JobHost, ClosingAnswersNoToAWaitingQuestionAndStopsTheRunningJobs)
{
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the question is open when the host closes" : "the question is not shown yet");
        Host h;
        auto answer = std::make_shared<std::atomic<int>>(-1);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        auto asking = std::make_shared<Gate>();
        int results = 0;
        // Yes would be the answer, but the host closes before the player gives it.
        h.answer = true;
        h.while_asking = [&] { h.host.close(); };
        h.host.start<int>(
            BusyState::self_updating,
            [answer, asking](std::stop_token, JobReporter& reporter) {
                asking->open();
                *answer = reporter.ask(QStringLiteral("Update Launcher"), QStringLiteral("Install now?")) ? 1 : 0;
                return 0;
            },
            [&](const JobResult<int>&) { ++results; });
        h.host.start<bool>(
            BusyState::minimap,
            [stopped](std::stop_token stop, JobReporter&) { return *stopped = wait_for_stop(stop); },
            [&](const JobResult<bool>&) { ++results; });

        if (shown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !h.seen.isEmpty(); }, 20000));
            EXPECT_EQ(h.seen, QStringList{"ask Update Launcher|Install now?"});
        } else {
            ASSERT_TRUE(asking->wait());
            h.host.close();
        }
        EXPECT_TRUE(h.host.closed());
        EXPECT_TRUE(h.host.wait(std::chrono::seconds(20)));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(*answer, 0);
        EXPECT_TRUE(*stopped);
        EXPECT_EQ(results, 0) << "a result reached the closed host";
        EXPECT_EQ(h.seen.size(), shown ? 1 : 0);
        // A closed host starts nothing.
        h.host.start<int>(
            BusyState::checking, [](std::stop_token, JobReporter&) { return 1; },
            [&](const JobResult<int>&) { ++results; });
        EXPECT_FALSE(h.host.running(BusyState::checking));
    }
}

// The window goes promptly with a job still running: its destruction stops the job and waits for
// it, and the job ends with the core it holds.
TEST(JobWindow, DestroyingTheWindowStopsAJobThatStillRuns)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<Gate>();
    std::weak_ptr<LauncherCore> core = window->shared_core();
    window->jobs().start<bool>(
        BusyState::installing,
        [stopped, started, core = window->shared_core()](std::stop_token stop, JobReporter& reporter) {
            started->open();
            reporter.status(QStringLiteral("working"));
            return *stopped = wait_for_stop(stop);
        },
        [](const JobResult<bool>&) { ADD_FAILURE() << "a result reached a window being destroyed"; });
    ASSERT_TRUE(started->wait());
    EXPECT_TRUE(window->installation_running());

    window.reset();
    EXPECT_TRUE(*stopped);
    EXPECT_TRUE(core.expired()) << "the job still holds the core";
    QCoreApplication::sendPostedEvents();
}

// The window asks the player through its Prompts when a job asks; closing the window while the
// question is open makes it No for the job.
TEST(JobWindow, AQuestionOfAJobGoesThroughThePromptsAndClosingAnswersNo)
{
    struct ClosingPrompts : RecordingPrompts
    {
        bool ask_question(QWidget* parent, const QString& title, const QString& text) override
        {
            RecordingPrompts::ask_question(parent, title, text);
            if (close_while_open) {
                parent->close();
            }
            return answer;
        }
        bool close_while_open = false;
    };
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed while the question is open" : "answered Yes");
        Sandbox sandbox;
        sandbox.record_installed_version();
        auto window = sandbox.open_window();
        auto prompts = std::make_unique<ClosingPrompts>();
        ClosingPrompts& asked = *prompts;
        asked.close_while_open = close;
        window->set_prompts(std::move(prompts));
        auto answer = std::make_shared<std::atomic<int>>(-1);
        bool handed_over = false;
        window->jobs().start<int>(
            BusyState::self_updating,
            [answer](std::stop_token, JobReporter& reporter) {
                *answer = reporter.ask(QStringLiteral("Update Launcher"), QStringLiteral("Install now?")) ? 1 : 0;
                return 0;
            },
            [&](const JobResult<int>&) { handed_over = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.questions.isEmpty(); }, 20000));
        EXPECT_EQ(asked.questions, QStringList{"Update Launcher|Install now?"});
        if (close) {
            EXPECT_TRUE(window->stop_jobs(std::chrono::seconds(20)));
            QCoreApplication::sendPostedEvents();
            EXPECT_FALSE(handed_over);
            EXPECT_EQ(*answer, 0);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return handed_over; }, 20000));
            EXPECT_EQ(*answer, 1);
        }
    }
}

// The buttons follow the busy state: PLAY is disabled while the launcher updates itself (and while
// an installation changes the client folder, which a held job does not); "Download Minimap" needs
// a chosen pack and is disabled while a pack downloads, the client installs or the launcher
// updates itself. A check changes neither.
TEST(JobWindow, TheBusyStateDrivesTheButtons)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    sandbox.place_client_executable();
    auto window = sandbox.open_window();
    ASSERT_TRUE(wait_for_client_presence(*window));
    auto* play = child<QPushButton>(*window, "play_btn");
    auto* download = child<QPushButton>(*window, "download_minimap_btn");
    auto* combo = child<QComboBox>(*window, "minimap_combo");

    struct Held
    {
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        bool over = false;
    };
    std::map<BusyState, Held> held;
    const auto hold = [&](BusyState busy) {
        Held& job = held[busy];
        window->jobs().start<int>(
            busy,
            [gate = job.gate](std::stop_token, JobReporter&) {
                gate->wait();
                return 0;
            },
            [&job](const JobResult<int>&) { job.over = true; });
    };
    const auto release = [&](BusyState busy) {
        held[busy].gate->open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held[busy].over; }, 20000));
    };
    const auto expect = [&](BusyState busy, bool play_enabled, bool download_enabled) {
        EXPECT_EQ(window->busy_state(), busy);
        EXPECT_EQ(play->isEnabled(), play_enabled);
        EXPECT_EQ(download->isEnabled(), download_enabled);
    };

    expect(BusyState::idle, true, false);
    combo->setCurrentIndex(1);
    expect(BusyState::idle, true, true);
    hold(BusyState::checking);
    expect(BusyState::checking, true, true);
    hold(BusyState::installing);
    expect(BusyState::installing, true, false);
    hold(BusyState::minimap);
    expect(BusyState::minimap, true, false);
    combo->setCurrentIndex(2); // chosen during the download: the button waits for its end
    expect(BusyState::minimap, true, false);
    hold(BusyState::self_updating);
    expect(BusyState::self_updating, false, false);

    release(BusyState::self_updating);
    expect(BusyState::minimap, true, false);
    release(BusyState::minimap);
    expect(BusyState::installing, true, false);
    combo->setCurrentIndex(0);
    expect(BusyState::installing, true, false);
    release(BusyState::installing);
    expect(BusyState::checking, true, false);
    release(BusyState::checking);
    expect(BusyState::idle, true, false);
}

// Whether the client folder changes reaches the window in the installation's reports, not from the
// core (whose own flag stays down here): PLAY is disabled from the report that it changes until the
// report that it no longer does, while the installation still runs.
TEST(JobWindow, PlayFollowsTheInstallationsReportThatTheClientFolderChanges)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    sandbox.place_client_executable();
    auto window = sandbox.open_window();
    ASSERT_TRUE(wait_for_client_presence(*window));
    const auto* play = child<QPushButton>(*window, "play_btn");
    const auto changed = std::make_shared<Gate>();
    const auto end = std::make_shared<Gate>();
    bool over = false;
    window->jobs().start<int>(
        BusyState::installing,
        [changed, end](std::stop_token, JobReporter& reporter) {
            reporter.client_changing(true);
            changed->wait();
            reporter.client_changing(false);
            end->wait();
            return 0;
        },
        [&over](const JobResult<int>&) { over = true; });

    EXPECT_TRUE(QTest::qWaitFor([&] { return !play->isEnabled(); }, 20000));
    EXPECT_TRUE(window->client_folder_changing());
    EXPECT_FALSE(window->core().replacing_client_here());
    EXPECT_EQ(play->toolTip(), "Kelmora is being updated. PLAY is back once the update is complete.");
    changed->open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return play->isEnabled(); }, 20000));
    EXPECT_TRUE(window->installation_running());
    EXPECT_FALSE(window->client_folder_changing());
    end->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return over; }, 20000));
}

// PLAY looks like what it can do: enabled and glowing only when a client is there and the launcher
// is not replacing itself; disabled and without its glow otherwise, its tooltip saying why.
TEST(JobWindow, PlayLooksDisabledAndSaysWhyWhenItCannotStartTheGame)
{
    struct Row
    {
        const char* name;
        bool client_there;
        std::optional<BusyState> busy;
        bool enabled;
        const char* tooltip;
    };
    const Row rows[] = {
        {"a client, idle", true, std::nullopt, true, "Start Kelmora"},
        {"a client, a check runs", true, BusyState::checking, true, "Start Kelmora"},
        {"a client, an installation downloads", true, BusyState::installing, true, "Start Kelmora"},
        {"no client", false, std::nullopt, false,
         "Kelmora is not installed yet. Install it with ⚙️ Config → 🛠 Safety: Download + Install."},
        {"no client, being installed", false, BusyState::installing, false,
         "Kelmora is being installed. PLAY is ready once the installation is complete."},
        {"a client, the launcher updates itself", true, BusyState::self_updating, false,
         "The launcher is updating itself. PLAY is back once it has restarted."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        sandbox.record_installed_version();
        if (row.client_there) {
            sandbox.place_client_executable();
        }
        auto window = sandbox.open_window();
        ASSERT_TRUE(wait_for_client_presence(*window));
        const auto gate = std::make_shared<Gate>();
        bool over = false;
        if (row.busy) {
            window->jobs().start<int>(
                *row.busy,
                [gate](std::stop_token, JobReporter&) {
                    gate->wait();
                    return 0;
                },
                [&over](const JobResult<int>&) { over = true; });
        }
        const auto* play = child<QPushButton>(*window, "play_btn");
        EXPECT_EQ(play->isEnabled(), row.enabled);
        EXPECT_EQ(play->graphicsEffect()->isEnabled(), row.enabled) << "the glow";
        EXPECT_EQ(play->toolTip(), QString::fromUtf8(row.tooltip));
        gate->open();
        if (row.busy) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return over; }, 20000));
        }
    }
}

} // namespace
} // namespace kelmora::gui::test
