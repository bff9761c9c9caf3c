/*
 * Decides which download progress reports reach the window: show compares each report with the
 * last one shown and with the clock, and updates that memory only when it lets a report through.
 */
#include "progress_throttle.h"

#include <utility>

namespace kelmora::gui {

ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

bool ProgressThrottle::show(const std::string& text, int whole, bool at_end)
{
    if (text == last_text_ && whole == last_whole_) {
        return false;
    }
    const auto now = clock_();
    if (!at_end && last_at_ && now - *last_at_ < interval) {
        return false;
    }
    last_text_ = text;
    last_whole_ = whole;
    last_at_ = now;
    return true;
}

} // namespace kelmora::gui
