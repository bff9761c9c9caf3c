#include "flow_window.h"

namespace kelmora::gui {

bool download_succeeded(FlowWindow& window, const JobResult<bool>& result)
{
    if (!result.ok()) {
        // The completion's log line that follows carries the reason on.
        window.update_status(QStringLiteral("❌ Download failed: ") + result.error());
        return false;
    }
    return result.value();
}

} // namespace kelmora::gui
