/*
 * One process-wide clock that tests can replace. A mutex guards the replacement function, and
 * clock_now copies it out before calling it, so the lock is not held during the call.
 */
#include "base/clock.h"

#include <mutex>

namespace kelmora {

namespace {

std::mutex& clock_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<Clock::time_point()>& test_clock()
{
    static std::function<Clock::time_point()> clock;
    return clock;
}

} // namespace

Clock::time_point clock_now()
{
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(clock_mutex());
        clock = test_clock();
    }
    // An empty function means the system clock.
    return clock ? clock() : Clock::now();
}

void set_clock_for_testing(std::function<Clock::time_point()> clock)
{
    std::lock_guard lock(clock_mutex());
    test_clock() = std::move(clock);
}

long long unix_seconds(Clock::time_point time)
{
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

} // namespace kelmora
