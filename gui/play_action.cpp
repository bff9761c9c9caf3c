// PLAY: refreshing the boosted creature as a job, then starting the game client from the window.

#include "play_action.h"

#include "window_jobs.h"

#include <exception>
#include <utility>

namespace kelmora::gui {

PlayAction::PlayAction(FlowWindow& window, JobHost& jobs, std::shared_ptr<LauncherCore> core, QObject* parent)
    : QObject(parent), window_(window), jobs_(jobs), core_(std::move(core))
{}

void PlayAction::launch()
{
    window_.update_status(QStringLiteral("🚀 Launching Kelmora..."));
    // The login service may take up to its time-out: the window goes on meanwhile. The refresh's
    // outcome doesn't matter to the launch.
    jobs_.start<bool>(BusyState::idle, boosted_creature_job(core_),
                      [this](const JobResult<bool>&) { start_game_client(); });
}

void PlayAction::start_game_client()
{
    QString error;
    try {
        core_->start_kelmora_client();
        window_.set_client_present(true);
        window_.update_status(QStringLiteral("✅ Kelmora launched successfully!"));
        window_.log_message(QStringLiteral("🚀 Kelmora client launched!"));
        return;
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
        // The client may have gone since the last look: PLAY then says so.
        window_.refresh_client_presence();
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    // The status line and the log first: while the box is open other work may end and write its
    // own status (an installation's "✅ Installation completed!"), which a launch error written
    // after the box would replace with a stale one.
    window_.update_status(QStringLiteral("❌ Launch failed: ") + error);
    window_.log_message(QStringLiteral("❌ Failed to launch: ") + error);
    window_.show_message(Prompts::Kind::critical, QStringLiteral("Launch Error"),
                         QStringLiteral("Failed to launch Kelmora: ") + error);
}

} // namespace kelmora::gui
