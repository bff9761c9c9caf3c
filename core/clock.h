#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kelmora {

using Clock = std::chrono::system_clock;

// The one clock of the core. Time stamps (moved-aside names, last_update, backup names) all come
// from here so tests can fix the time.
Clock::time_point clock_now();

// Replaces the clock (tests); an empty function restores the system clock.
void set_clock_for_testing(std::function<Clock::time_point()> clock);

// 14-digit local time stamp, "%Y%m%d%H%M%S".
std::string local_timestamp14(Clock::time_point time);

// Local date and time as YYYY-MM-DDTHH:MM:SS.ffffff, the fraction left out when it is zero.
std::string local_iso8601(Clock::time_point time);

// Whole seconds since 1970-01-01 00:00 UTC, the fraction cut off.
long long unix_seconds(Clock::time_point time);

} // namespace kelmora
