// The core's per-process copy of the remote configuration.

#include "launcher_core.h"

namespace kelmora {

std::optional<RemoteConfig> LauncherCore::get_remote_config(bool force_refresh)
{
    if (!force_refresh) {
        if (const auto cached = remote_config_.snapshot(); cached->has_value()) {
            return **cached;
        }
    }
    // Two threads that miss at once may both fetch; the copy stored last stays.
    std::optional<RemoteConfig> fetched = github_downloader_->get_remote_config();
    if (fetched || force_refresh) {
        remote_config_.set(fetched);
    }
    return fetched;
}

} // namespace kelmora
