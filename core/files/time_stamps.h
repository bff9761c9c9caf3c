#pragma once

// Time stamps in local time: the moved-aside names and the recorded installation time.

#include "base/clock.h"

#include <string>

namespace kelmora {

// 14-digit local time stamp, "%Y%m%d%H%M%S".
std::string local_timestamp14(Clock::time_point time);

// Local date and time as YYYY-MM-DDTHH:MM:SS.ffffff, the fraction left out when it is zero.
std::string local_iso8601(Clock::time_point time);

} // namespace kelmora
