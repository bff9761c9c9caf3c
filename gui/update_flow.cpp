// The game update flow in the window: the check for a newer client as a job, what its decision
// shows, the question to the player, and the installation as a job.

#include "update_flow.h"

#include "window_jobs.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace kelmora::gui {

namespace {

// Two hours between the silent checks.
constexpr int periodic_update_interval_ms = 7200000;

// QString::fromStdString reads the core's versions and reasons as UTF-8.
QString text_of(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Both timers are children of this object, so Qt deletes them with it. Neither is started here:
// arm_first_check starts the first, and setup_periodic_update_check starts the second.
UpdateFlow::UpdateFlow(FlowWindow& window, JobHost& jobs, std::shared_ptr<LauncherCore> core, QObject* parent)
    : QObject(parent), window_(window), jobs_(jobs), core_(std::move(core)), startup_check_timer_(new QTimer(this)),
      periodic_check_timer_(new QTimer(this))
{
    startup_check_timer_->setObjectName(QStringLiteral("startup_update_check_timer"));
    startup_check_timer_->setSingleShot(true);
    startup_check_timer_->setInterval(2000);
    // Runs once, two seconds after arm_first_check. It starts a visible check, so the outcome is
    // logged and an available update is offered, and then the window's game-service check.
    connect(startup_check_timer_, &QTimer::timeout, this, [this] {
        check_for_updates(false);
        window_.check_game_services();
    });
    periodic_check_timer_->setObjectName(QStringLiteral("update_check_timer"));
    periodic_check_timer_->setInterval(periodic_update_interval_ms);
    connect(periodic_check_timer_, &QTimer::timeout, this, &UpdateFlow::run_periodic_update_check);
}

// Only arms the single-shot timer. A second call before it fires restarts the two seconds instead
// of queuing another check.
void UpdateFlow::arm_first_check()
{
    startup_check_timer_->start();
}

void UpdateFlow::check_for_updates(bool silent)
{
    // silent goes both to the job and to the callback; in the callback it keeps most log lines out
    // and suppresses update_available.
    jobs_.start<UpdateDecision>(
        BusyState::checking, update_check_job(core_, silent),
        [this, silent](const JobResult<UpdateDecision>& result) { on_update_check_done(result, silent); });
}

void UpdateFlow::on_update_check_done(const JobResult<UpdateDecision>& result, bool silent)
{
    using Action = UpdateDecision::Action;
    // When the job yields no decision, the status line is set either way, but the error text is
    // logged only for a visible check.
    if (!result.ok()) {
        window_.update_status(QStringLiteral("⚠️ Update check error"));
        if (!silent) {
            window_.log_message(QStringLiteral("⚠️ Error checking updates: ") + result.error());
        }
        return;
    }
    const UpdateDecision& decision = result.value();
    if (decision.action == Action::failed) {
        window_.update_status(QStringLiteral("❌ Update check failed"));
        if (!silent) {
            window_.log_message(QStringLiteral("❌ Failed to check for updates (no release info)") +
                                (decision.failure_reason.empty()
                                     ? QString()
                                     : QStringLiteral(": ") + text_of(decision.failure_reason)));
        }
        // A retry_after postpones the next periodic check instead of retrying now.
        if (decision.retry_after) {
            wait_for_release_api(*decision.retry_after);
        }
        return;
    }
    // From here on, release info was fetched. The latest version is logged only on a visible
    // check, as "Unknown" when the core gave none.
    if (!silent) {
        window_.log_message(QStringLiteral("🌐 Latest version: ") + (decision.latest_version.empty()
                                                                        ? QStringLiteral("Unknown")
                                                                        : text_of(decision.latest_version)));
    }
    if (decision.action == Action::incomplete) {
        window_.update_status(QStringLiteral("⚠️ Version check incomplete"));
        if (!silent) {
            window_.log_message(
                QStringLiteral("⚠️ Could not determine latest version, but release info was fetched."));
        }
        return;
    }
    if (decision.action == Action::up_to_date) {
        window_.update_status(QStringLiteral("✅ Up to date"));
        if (!silent) {
            window_.log_message(QStringLiteral("✅ You have the latest Kelmora version!"));
        }
        return;
    }
    // Every action not handled above means a newer client. The status and these log lines appear
    // even on a silent check, because an installation may follow.
    window_.update_status(QStringLiteral("🔄 Update available!"));
    window_.log_message(QStringLiteral("🎉 New Kelmora update available for download!"));
    // Three cases install without asking: no client installed, auto-install configured, or an
    // update interrupted last time. Otherwise only a visible check emits update_available, so a
    // silent check never leads to a question.
    if (decision.action == Action::install_missing) {
        window_.log_message(QStringLiteral("📦 Kelmora is not installed. Starting automatic download..."));
        download_and_install();
    } else if (decision.action == Action::install_auto) {
        window_.log_message(QStringLiteral("⚙️ Auto-install enabled via config. Starting update..."));
        download_and_install();
    } else if (decision.resumes_interrupted) {
        // The player chose to go on with it next time when closing the launcher during it.
        window_.log_message(QStringLiteral("⏯️ Resuming the update that was interrupted last time..."));
        download_and_install();
    } else if (!silent) {
        emit update_available(text_of(decision.current_version), text_of(decision.latest_version));
    }
}

void UpdateFlow::setup_periodic_update_check()
{
    // QTimer::start restarts a running timer, so a second call counts two hours from now and logs
    // the line again.
    periodic_check_timer_->start();
    window_.log_message(QStringLiteral("⏰ Automatic update checking enabled (every 2 hours)"));
}

void UpdateFlow::wait_for_release_api(std::chrono::seconds wait)
{
    // Once per wait: a check made meanwhile fails at once in the core and changes nothing here.
    if (waiting_for_release_api_) {
        return;
    }
    waiting_for_release_api_ = true;
    // Rounded up to whole minutes: a wait of 61 s is logged as 2 min, and one of 30 s as 1 min.
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(wait).count();
    window_.log_message(
        QStringLiteral("⏳ GitHub asks the launcher to wait before it checks again: the next update check is "
                       "in %1 min")
            .arg(minutes));
    // The timer is restarted with the wait as its interval. run_periodic_update_check then sees
    // the flag and restores the two hours.
    periodic_check_timer_->start(static_cast<int>(std::chrono::milliseconds(wait).count()));
}

void UpdateFlow::run_periodic_update_check()
{
    if (waiting_for_release_api_) {
        // The wait is over: the check goes back to every two hours from now.
        waiting_for_release_api_ = false;
        // This also counts from now: after a 15-minute wait, checks fall at 15 min, 2 h 15 min,
        // and so on.
        periodic_check_timer_->start(periodic_update_interval_ms);
    }
    // Game services are checked on every tick, even when the update check below is skipped.
    window_.check_game_services();
    // It would only repeat what the running installation or the open question already shows.
    if (installation_running() || update_prompt_open_) {
        return;
    }
    check_for_updates(true);
}

void UpdateFlow::show_update_prompt(const QString& current_version, const QString& latest_version)
{
    // One question at a time: a second check's question while one is open would only repeat it.
    if (update_prompt_open_ || jobs_.closed()) {
        return;
    }
    // Never over the configuration dialog: asked once it has closed, unless an installation
    // started from it meanwhile.
    if (window_.config_dialog_open()) {
        // The deferred call copies both versions and re-enters this method, so the open-question
        // and closed checks run again at that moment.
        window_.when_no_dialog_is_open([this, current_version, latest_version] {
            if (!installation_running()) {
                show_update_prompt(current_version, latest_version);
            }
        });
        return;
    }
    const QString text = QStringLiteral("A new Kelmora version is available!\n\nCurrent: ") + current_version +
                         QStringLiteral("\nLatest: ") + latest_version +
                         QStringLiteral("\n\nWould you like to download and install it now?");
    bool install = false;
    // Set before asking because other work runs while the question is open;
    // run_periodic_update_check and a second call to this method read it.
    update_prompt_open_ = true;
    try {
        install = window_.ask_question(QStringLiteral("🔄 Update Available"), text);
    } catch (const std::exception& error) {
        // Cleared on the error path as well; otherwise every later question and every periodic
        // check would be skipped for good.
        update_prompt_open_ = false;
        window_.log_message(QStringLiteral("⚠️ Error showing update notification: ") +
                            QString::fromUtf8(error.what()));
        return;
    }
    update_prompt_open_ = false;
    if (install) {
        download_and_install();
    }
}

void UpdateFlow::download_and_install()
{
    if (jobs_.closed()) {
        return;
    }
    // The running installation is never dropped: a second request is refused.
    if (installation_running()) {
        window_.log_message(QStringLiteral("⚠️ An installation is already running; wait until it has finished"));
        return;
    }
    window_.update_status(QStringLiteral("🔄 Preparing download..."));
    window_.update_progress(0);
    // Whether the installation left a client to start, looked at on the job's thread once it ends.
    auto client_present = std::make_shared<std::atomic<bool>>(false);
    // The wrapper records the client's presence on both the normal and the throwing path, so the
    // callback has a value either way. throw; passes the same exception on to the job host. The
    // shared_ptr keeps the flag alive for both lambdas.
    Job<bool> installation = [job = installation_job(core_), core = core_, client_present](std::stop_token stop,
                                                                                           JobReporter& reporter) {
        try {
            const bool installed = job(std::move(stop), reporter);
            client_present->store(core->game_client_present());
            return installed;
        } catch (...) {
            client_present->store(core->game_client_present());
            throw;
        }
    };
    jobs_.start<bool>(BusyState::installing, std::move(installation),
                      [this, client_present](const JobResult<bool>& result) {
                          // The window learns of the client's presence before the outcome is
                          // reported, whether the installation succeeded or not.
                          window_.set_client_present(client_present->load());
                          on_download_complete(download_succeeded(window_, result), result.error());
                      });
}

void UpdateFlow::on_download_complete(bool success, const QString& reason)
{
    if (success) {
        window_.update_status(QStringLiteral("✅ Installation completed!"));
        window_.log_message(QStringLiteral("🎉 Installation completed successfully!"));
    } else {
        window_.update_status(QStringLiteral("❌ Installation failed"));
        window_.log_message(QStringLiteral("❌ Installation failed") +
                            (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
    // The bar goes back to 0 after success and after failure alike.
    window_.update_progress(0);
}

} // namespace kelmora::gui
