#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelmora::test {

// Holds whoever waits at it (a fixture server's handler, a job) until the test opens it. Every
// wait is bounded, so a test that fails before opening it ends instead of hanging. Share it
// through std::shared_ptr with what may outlive the test's scope.
class Gate
{
public:
    // Waits until the gate is open or the bound has passed; true when it was opened.
    bool wait(std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, bound, [this] { return open_; });
    }

    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

} // namespace kelmora::test
