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

// Whole seconds since 1970-01-01 00:00 UTC, the fraction cut off.
long long unix_seconds(Clock::time_point time);

} // namespace kelmora
