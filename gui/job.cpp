#include "job.h"

#include "platform/platform.h"

#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace kelmora::gui {

// What the host shares with the threads of its jobs.
struct JobHost::Shared
{
    explicit Shared(JobSinks sinks_) : sinks(std::move(sinks_)) {}

    bool is_closed()
    {
        const std::lock_guard lock(mutex);
        return closed;
    }

    // Queues the action for the GUI thread, unless the host has closed; there it runs only when the
    // host has not closed meanwhile. Calls queued by one thread run in the order queued. Any thread.
    static void post(const std::shared_ptr<Shared>& shared, std::function<void()> action)
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->closed) {
            return;
        }
        QMetaObject::invokeMethod(
            shared->receiver,
            [shared, action = std::move(action)] {
                if (!shared->is_closed()) {
                    action();
                }
            },
            Qt::QueuedConnection);
    }

    const JobSinks sinks;
    // Set once; used on the GUI thread only, and only while the host has not closed.
    JobHost* host = nullptr;
    QObject* receiver = nullptr;

    std::mutex mutex;
    // Signalled when a job's thread ends, a question is answered or the host closes.
    std::condition_variable_any changed;
    // Under the mutex: whether the host has closed, and the jobs whose threads have ended.
    bool closed = false;
    std::set<std::uint64_t> ended;
};

// The reporter a job's thread runs its job with: every call becomes a queued call on the GUI thread.
class JobHost::Reporter final : public JobReporter
{
public:
    Reporter(std::shared_ptr<Shared> shared, std::stop_token stop) : shared_(std::move(shared)), stop_(std::move(stop))
    {}

    void progress(double percent) override
    {
        Shared::post(shared_, [sinks = &shared_->sinks, percent] { sinks->progress(percent); });
    }
    void whole_progress(int percent) override
    {
        Shared::post(shared_, [sinks = &shared_->sinks, percent] {
            if (sinks->whole_progress) {
                sinks->whole_progress(percent);
            } else {
                sinks->progress(percent);
            }
        });
    }
    void status(const QString& text) override
    {
        Shared::post(shared_, [sinks = &shared_->sinks, text] { sinks->status(text); });
    }
    void log(const QString& text) override
    {
        Shared::post(shared_, [sinks = &shared_->sinks, text] { sinks->log(text); });
    }
    void client_changing(bool changing) override
    {
        Shared::post(shared_, [sinks = &shared_->sinks, changing] {
            if (sinks->client_changing) {
                sinks->client_changing(changing);
            }
        });
    }

    bool ask(const QString& title, const QString& text) override
    {
        struct Answer
        {
            bool given = false;
            bool yes = false;
        };
        auto answer = std::make_shared<Answer>();
        std::unique_lock lock(shared_->mutex);
        if (shared_->closed || stop_.stop_requested()) {
            return false;
        }
        QMetaObject::invokeMethod(
            shared_->receiver,
            [shared = shared_, answer, title, text] {
                if (shared->is_closed()) {
                    return;
                }
                bool yes = false;
                try {
                    yes = shared->sinks.ask(title, text);
                } catch (...) {
                    // A question that cannot be shown is answered No.
                }
                {
                    // An answer given after the host closed (the window closed while the question
                    // was open) counts for nothing: the job has heard No.
                    const std::lock_guard answered(shared->mutex);
                    answer->given = !shared->closed;
                    answer->yes = yes;
                }
                shared->changed.notify_all();
            },
            Qt::QueuedConnection);
        shared_->changed.wait(lock, stop_, [&] { return answer->given || shared_->closed; });
        return answer->given && answer->yes;
    }

private:
    std::shared_ptr<Shared> shared_;
    std::stop_token stop_;
};

struct JobHost::Entry
{
    std::uint64_t id = 0;
    BusyState busy = BusyState::idle;
    // Its result has reached its receiver (GUI thread).
    bool handed_over = false;
    std::stop_source stop;
    std::thread thread;
};

JobHost::JobHost(JobSinks sinks, std::function<void()> busy_changed)
    : shared_(std::make_shared<Shared>(std::move(sinks))), busy_changed_(std::move(busy_changed))
{
    shared_->host = this;
    shared_->receiver = &receiver_;
}

JobHost::~JobHost()
{
    close();
    // Every job has been asked to stop; each holds what it uses until it has ended.
    for (const auto& entry : entries_) {
        if (entry->thread.joinable()) {
            entry->thread.join();
        }
    }
}

void JobHost::launch(BusyState busy, Body body, std::function<void(const QString&)> failed_to_start)
{
    if (closed()) {
        return;
    }
    reap();
    auto entry = std::make_unique<Entry>();
    entry->id = next_id_++;
    entry->busy = busy;
    const std::uint64_t id = entry->id;
    try {
        entry->thread = std::thread([shared = shared_, id, stop = entry->stop.get_token(), body = std::move(body)] {
            platform::lower_thread_priority();
            try {
                Reporter reporter(shared, stop);
                Delivery delivery = body(stop, reporter);
                Shared::post(shared, [host = shared->host, id, delivery = std::move(delivery)] {
                    host->hand_over(id, delivery);
                });
            } catch (...) {
                // Only a failure to queue the result comes here (the job's own failures are its
                // result): the result is lost, the thread still ends cleanly.
            }
            {
                const std::lock_guard lock(shared->mutex);
                shared->ended.insert(id);
            }
            shared->changed.notify_all();
        });
    } catch (const std::system_error& error) {
        // No thread: the job ends at once as a failure, handed over like any result.
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->ended.insert(id);
        }
        Shared::post(shared_, [this, id, message = QString::fromUtf8(error.what()), failed_to_start] {
            hand_over(id, [&] { failed_to_start(message); });
        });
    }
    entries_.push_back(std::move(entry));
    if (busy_changed_) {
        busy_changed_();
    }
}

void JobHost::hand_over(std::uint64_t id, const Delivery& delivery)
{
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [id](const auto& entry) { return entry->id == id; });
    if (found != entries_.end()) {
        (*found)->handed_over = true;
    }
    if (busy_changed_) {
        busy_changed_();
    }
    delivery();
}

void JobHost::reap()
{
    std::set<std::uint64_t> ended;
    {
        const std::lock_guard lock(shared_->mutex);
        ended = shared_->ended;
    }
    for (const auto& entry : entries_) {
        if (entry->thread.joinable() && ended.count(entry->id) != 0) {
            entry->thread.join(); // its body has returned; the thread is just leaving
        }
    }
    std::vector<std::uint64_t> forgotten;
    std::erase_if(entries_, [&](const auto& entry) {
        const bool over = entry->handed_over && !entry->thread.joinable() && ended.count(entry->id) != 0;
        if (over) {
            forgotten.push_back(entry->id);
        }
        return over;
    });
    const std::lock_guard lock(shared_->mutex);
    for (const std::uint64_t id : forgotten) {
        shared_->ended.erase(id);
    }
}

BusyState JobHost::busy_state() const
{
    BusyState busy = BusyState::idle;
    for (const auto& entry : entries_) {
        if (!entry->handed_over) {
            busy = std::max(busy, entry->busy);
        }
    }
    return busy;
}

bool JobHost::running(BusyState busy) const
{
    return std::any_of(entries_.begin(), entries_.end(),
                       [busy](const auto& entry) { return !entry->handed_over && entry->busy == busy; });
}

bool JobHost::closed() const
{
    return shared_->is_closed();
}

void JobHost::close()
{
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            return;
        }
        shared_->closed = true;
    }
    // Releases a job waiting for an answer: it hears No.
    shared_->changed.notify_all();
    for (const auto& entry : entries_) {
        entry->stop.request_stop();
    }
}

bool JobHost::wait(std::chrono::milliseconds bound)
{
    std::vector<std::uint64_t> threads;
    for (const auto& entry : entries_) {
        if (entry->thread.joinable()) {
            threads.push_back(entry->id);
        }
    }
    bool all_ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        all_ended = shared_->changed.wait_for(lock, bound, [&] {
            return std::all_of(threads.begin(), threads.end(),
                               [&](std::uint64_t id) { return shared_->ended.count(id) != 0; });
        });
    }
    reap();
    return all_ended;
}

} // namespace kelmora::gui
