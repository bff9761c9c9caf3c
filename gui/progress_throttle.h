#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kelmora::gui {

// Which of a download's progress reports the window hears of. A download calls back for every
// piece of up to 8 KiB: from a fast server thousands of times a second, more than the window can
// show, and each report is work for the GUI thread. The window hears of progress at most once per
// interval, only when the text or the whole percent differs from the last shown, and always of the
// end.
class ProgressThrottle
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds interval{20};

    // `clock` tells the time (tests set it); the steady clock when empty.
    explicit ProgressThrottle(Clock clock = {});

    // Whether a report showing `text` and the whole percent `whole` goes on to the window: the two
    // differ from the last shown, and the interval has passed since then unless the download is at
    // its end. Notes it as shown when it does.
    bool show(const std::string& text, int whole, bool at_end);

private:
    Clock clock_;
    std::string last_text_;
    int last_whole_ = -1;
    std::optional<std::chrono::steady_clock::time_point> last_at_;
};

} // namespace kelmora::gui
