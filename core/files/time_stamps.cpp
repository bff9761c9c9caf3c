/*
 * Formats a clock time as local calendar time, either as fourteen packed digits or as an ISO 8601
 * style date and time. Both forms drop to whole seconds with floor before the conversion to local
 * time.
 */
#include "files/time_stamps.h"

#include "platform/platform.h"

#include <cstdio>
#include <ctime>

namespace kelmora {

std::string local_timestamp14(Clock::time_point time)
{
    const std::tm tm = platform::local_time(Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time)));
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string local_iso8601(Clock::time_point time)
{
    const std::tm tm = platform::local_time(Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time)));
    // Flooring rather than truncating keeps the fraction in 0 to 999999 even before the epoch; for
    // a time of 12:00:00.25 it is 250000, printed as .250000.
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

} // namespace kelmora
