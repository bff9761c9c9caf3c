// PLAY: refreshing the boosted creature as a job, then starting the game client from the window.

#include "gaming_launcher.h"
#include "window_jobs.h"

#include <exception>

namespace kelmora::gui {

void GamingLauncher::launch_kelmora()
{
    update_status(QStringLiteral("🚀 Launching Kelmora..."));
    // The login service may take up to its time-out: the window goes on meanwhile. The refresh's
    // outcome doesn't matter to the launch.
    jobs_->start<bool>(BusyState::idle, boosted_creature_job(launcher_core),
                       [this](const JobResult<bool>&) { start_game_client(); });
}

void GamingLauncher::start_game_client()
{
    QString error;
    try {
        launcher_core->start_kelmora_client();
        set_client_present(true);
        update_status(QStringLiteral("✅ Kelmora launched successfully!"));
        log_message(QStringLiteral("🚀 Kelmora client launched!"));
        return;
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
        // The client may have gone since the last look: PLAY then says so.
        refresh_client_presence();
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    // The status line and the log first: while the box is open other work may end and write its
    // own status (an installation's "✅ Installation completed!"), which a launch error written
    // after the box would replace with a stale one.
    update_status(QStringLiteral("❌ Launch failed: ") + error);
    log_message(QStringLiteral("❌ Failed to launch: ") + error);
    prompts().show_message(this, Prompts::Kind::critical, QStringLiteral("Launch Error"),
                           QStringLiteral("Failed to launch Kelmora: ") + error);
}

} // namespace kelmora::gui
