/*
 * Checks that the two local-time formatters turn one frozen clock instant into a 14-digit compact
 * stamp and an ISO 8601 text, with microseconds appended only when nonzero.
 */
#include "files/time_stamps.h"

#include "support/fault_guard.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kelmora {
namespace {

using test::ClockGuard;
using namespace std::chrono;

// The moved-aside names and the recorded installation time, in local time (UTC here).
TEST(TimeStamps, AreLocalTimeTextsWithTheFractionOnlyWhenThereIsOne)
{
    struct Case
    {
        Clock::time_point time;
        const char* timestamp14;
        const char* iso8601;
    };
    // The microsecond cases show the fraction padded to six digits: 1738332207000001 µs gives
    // ".000001", while whole seconds give no fraction at all.
    const Case cases[] = {
        {Clock::time_point(microseconds(1738332207123456)), "20250131140327", "2025-01-31T14:03:27.123456"},
        {Clock::time_point(seconds(1738332207)), "20250131140327", "2025-01-31T14:03:27"},
        {Clock::time_point(microseconds(1738332207000001)), "20250131140327", "2025-01-31T14:03:27.000001"},
        {Clock::time_point(seconds(946684799)), "19991231235959", "1999-12-31T23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso8601);
        // Pins what clock_now returns while the guard lives, so both formatters see the same
        // instant.
        const ClockGuard clock(c.time);
        EXPECT_EQ(local_timestamp14(clock_now()), c.timestamp14);
        EXPECT_EQ(local_iso8601(clock_now()), c.iso8601);
    }
}

} // namespace
} // namespace kelmora
