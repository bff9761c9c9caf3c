#pragma once

// The window's background work: a job is a callable that runs on a thread of its own with a stop
// token and a reporter, and ends in one typed result that the GUI thread receives.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace kelmora::gui {

// What the window is busy with; its buttons follow from it. Ranked: when several jobs run, the
// window is busy with the highest-ranking one (a minimap pack ranks above an installation, which
// waits for the pack). A job may keep the window busy with nothing (idle).
enum class BusyState
{
    idle,
    checking,
    installing,
    minimap,
    self_updating,
};

// What a job tells the window while it runs, from the job's thread. The window hears of each call
// on the GUI thread, in the order made, and of none once it is closing.
class JobReporter
{
public:
    virtual ~JobReporter() = default;

    // Progress in percent, 0 to 100 with its fraction.
    virtual void progress(double percent) = 0;
    // Progress in whole percent, for a flow that shows whole numbers only.
    virtual void whole_progress(int percent) = 0;
    virtual void status(const QString& text) = 0;
    virtual void log(const QString& text) = 0;
    // Asks the player a Yes/No question and waits for the answer: true for Yes. The answer is No
    // when the window closes (or has closed) or the job is asked to stop before the player answers.
    virtual bool ask(const QString& title, const QString& text) = 0;
    // Whether the job is changing the client folder now (an installation between moving the old
    // client's entries aside and having the new ones in place): reported when that changes, and
    // false at the job's end. The window's PLAY follows it.
    virtual void client_changing(bool changing) = 0;
};

// How a job ended: its value, or the message of the failure that ended it.
template <class T>
class JobResult
{
public:
    static JobResult success(T value)
    {
        JobResult result;
        result.value_.emplace(std::move(value));
        return result;
    }
    static JobResult failure(const QString& message)
    {
        JobResult result;
        result.error_ = message;
        return result;
    }

    bool ok() const { return value_.has_value(); }
    // The value of a job that succeeded.
    const T& value() const { return *value_; }
    // The failure's message (an exception's what(), or "unknown error"); empty on success.
    const QString& error() const { return error_; }

private:
    JobResult() = default;

    std::optional<T> value_;
    QString error_;
};

// A job: runs off the GUI thread, looks at the stop token at its safe points, reports through the
// reporter and returns its value. What it uses it holds by value or std::shared_ptr.
template <class T>
using Job = std::function<T(std::stop_token, JobReporter&)>;

// Runs a job on the calling thread and returns how it ended; nothing it throws escapes: an
// exception becomes the failure. The window's threads run jobs through this, and tests too.
template <class T>
JobResult<T> run_job(const Job<T>& job, std::stop_token stop, JobReporter& reporter)
{
    try {
        return JobResult<T>::success(job(std::move(stop), reporter));
    } catch (const std::exception& failure) {
        return JobResult<T>::failure(QString::fromUtf8(failure.what()));
    } catch (...) {
        return JobResult<T>::failure(QStringLiteral("unknown error"));
    }
}

// Where the reports of the window's jobs go: functions called on the GUI thread.
struct JobSinks
{
    std::function<void(double percent)> progress;
    std::function<void(const QString& text)> status;
    std::function<void(const QString& text)> log;
    // Shows the question and returns the answer, true for Yes.
    std::function<bool(const QString& title, const QString& text)> ask;
    // Whole percentages; without it they go to `progress`.
    std::function<void(int percent)> whole_progress;
    // Whether the client folder is changing (JobReporter::client_changing); may be left empty.
    std::function<void(bool changing)> client_changing;
};

// Runs the window's jobs, each on a thread of its own, and hands what they report and their
// results to the GUI thread. Created, used and destroyed on the GUI thread.
//
// Closing (close()) asks every running job to stop, answers No to a question a job waits on, and
// from then on nothing a job reports or returns reaches the window; no new job starts. The
// destructor closes and then joins every thread, so a job may keep what it holds (the core) alive
// until it has ended, never longer.
class JobHost
{
public:
    // `busy_changed` runs on the GUI thread whenever the busy state may have changed: when a job
    // starts and before its result is handed over.
    JobHost(JobSinks sinks, std::function<void()> busy_changed);
    ~JobHost();
    JobHost(const JobHost&) = delete;
    JobHost& operator=(const JobHost&) = delete;

    // Starts the job on a new thread, which lowers its priority first. `on_done` receives its
    // result once, on the GUI thread, after everything the job reported, unless the host has
    // closed by then. The job keeps the window busy with `busy` until its result has been handed
    // over. When no thread can be started, `on_done` receives that failure, queued as well.
    template <class T>
    void start(BusyState busy, Job<T> job, std::function<void(JobResult<T>)> on_done)
    {
        launch(
            busy,
            [job = std::move(job), on_done](std::stop_token stop, JobReporter& reporter) mutable -> Delivery {
                auto result = std::make_shared<JobResult<T>>(run_job(job, std::move(stop), reporter));
                job = nullptr; // what the job holds goes with the end of its run
                return [result, on_done] { on_done(std::move(*result)); };
            },
            [on_done](const QString& error) { on_done(JobResult<T>::failure(error)); });
    }

    // The highest-ranking busy state of the jobs whose result has not been handed over yet.
    BusyState busy_state() const;
    // Whether a job of that busy state has not had its result handed over yet.
    bool running(BusyState busy) const;

    void close();
    bool closed() const;
    // Waits, without running the event loop, until every job's thread has ended or the bound has
    // passed; true when none runs any more. A job waiting for an answer is released only by
    // close().
    bool wait(std::chrono::milliseconds bound);

private:
    // Runs on the GUI thread once a job's run has ended: hands its result to its receiver.
    using Delivery = std::function<void()>;
    using Body = std::function<Delivery(std::stop_token, JobReporter&)>;
    struct Shared;
    class Reporter;
    struct Entry;

    void launch(BusyState busy, Body body, std::function<void(const QString&)> failed_to_start);
    void hand_over(std::uint64_t id, const Delivery& delivery);
    // Joins the threads that have ended and forgets the jobs that are over.
    void reap();

    // The GUI thread's end of what the jobs hand over: their queued calls go to it, and those not
    // yet run go with it.
    QObject receiver_;
    std::shared_ptr<Shared> shared_;
    std::function<void()> busy_changed_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::uint64_t next_id_ = 1;
};

} // namespace kelmora::gui
