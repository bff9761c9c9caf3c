/*
 * Supplies the core's time, which tests can replace, and turns time points into local-time text
 * and Unix seconds. clock_now copies the replaceable function under a mutex and calls it after the
 * lock is released, so a swap made during a call does not change that call's result. Both text
 * formats go through local_tm, which drops the fraction of a second and converts with the
 * reentrant local-time call of the platform.
 */
#include "clock.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kelmora {

namespace {

std::mutex& clock_mutex()
{
    // A function-local static exists from its first use, whatever the order in which other statics
    // are initialised.
    static std::mutex mutex;
    return mutex;
}

std::function<Clock::time_point()>& test_clock()
{
    static std::function<Clock::time_point()> clock;
    return clock;
}

std::tm local_tm(Clock::time_point time)
{
    // floor rounds toward the earlier second, so a time half a second before the epoch gives -1
    // and not 0.
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm result{};
#ifdef _WIN32
    localtime_s(&result, &seconds);
#else
    localtime_r(&seconds, &result);
#endif
    return result;
}

} // namespace

Clock::time_point clock_now()
{
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(clock_mutex());
        // The copy lets the call below run without the lock held.
        clock = test_clock();
    }
    return clock ? clock() : Clock::now();
}

void set_clock_for_testing(std::function<Clock::time_point()> clock)
{
    std::lock_guard lock(clock_mutex());
    test_clock() = std::move(clock);
}

std::string local_timestamp14(Clock::time_point time)
{
    const std::tm tm = local_tm(time);
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string local_iso8601(Clock::time_point time)
{
    const std::tm tm = local_tm(time);
    // Only the part below one second, 0 to 999999; a time of 12:00:00.25 gives 250000 and the text
    // ends ".250000".
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time - std::chrono::floor<std::chrono::seconds>(time))
            .count();
    char text[96];
    if (micros == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    }
    return text;
}

long long unix_seconds(Clock::time_point time)
{
    // floor, not truncation: a time 1.5 seconds before the epoch gives -2.
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

} // namespace kelmora
