// The launcher's own update in the window: the start-up check as a job, the question or the
// installation without asking, the download and the replacement as a job, and the end of the
// application once the update script runs.

#include "elided_label.h"
#include "gaming_launcher.h"
#include "window_jobs.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <exception>
#include <utility>

namespace kelmora::gui {

namespace {

// How long after the window's construction the packaged launcher asks for a newer launcher.
constexpr std::chrono::milliseconds launcher_check_delay{1000};

} // namespace

void GamingLauncher::check_launcher_update()
{
    if (!launcher_core->runs_packaged()) {
        // Shown once the event loop runs, after the lines of the window's construction, as the
        // check's own answer would be.
        QMetaObject::invokeMethod(
            this,
            [this] {
                log_message(QStringLiteral("ℹ️ Skipping launcher self-update in dev mode (not a packaged EXE)."));
            },
            Qt::QueuedConnection);
        return;
    }
    // The check's first request loads the network libraries, which would compete with the window's
    // first frame for the dynamic loader: the job starts once the window is up.
    launcher_check_pending_ = true;
    QTimer::singleShot(launcher_check_delay, this, [this] {
        jobs_->start<std::optional<LauncherUpdateOffer>>(
            BusyState::idle, launcher_update_check_job(launcher_core),
            [this](const JobResult<std::optional<LauncherUpdateOffer>>& result) {
                on_launcher_update_check_done(result);
            });
    });
}

void GamingLauncher::report_finished_launcher_update()
{
    jobs_->start<std::optional<std::string>>(
        BusyState::idle, launcher_update_note_job(launcher_core),
        [this](const JobResult<std::optional<std::string>>& result) {
            if (!result.ok() || !result.value()) {
                return;
            }
            if (QString::fromStdString(*result.value()) != LAUNCHER_VERSION) {
                log_message(QStringLiteral("✅ Launcher updated to ") + LAUNCHER_VERSION);
            } else {
                log_message(QStringLiteral("⚠️ The launcher update was not applied: this is still version ") +
                            LAUNCHER_VERSION);
            }
        });
}

void GamingLauncher::on_launcher_update_check_done(const JobResult<std::optional<LauncherUpdateOffer>>& result)
{
    launcher_check_pending_ = false;
    if (!result.ok()) {
        log_message(QStringLiteral("⚠️ Launcher update check error: ") + result.error());
        return;
    }
    if (!result.value()) {
        return;
    }
    const LauncherUpdateOffer& offer = *result.value();
    const QString latest = QString::fromStdString(offer.latest_version);
    const QString url = QString::fromStdString(offer.download_url);
    try {
        if (offer.without_asking) {
            log_message(QStringLiteral("⚙️ Auto-installing new launcher ") + latest + QStringLiteral("..."));
            download_and_apply_launcher_update(url);
            return;
        }
        const bool update = prompts().ask_question(this, QStringLiteral("Update Launcher"),
                                                   QStringLiteral("A new launcher version ") + latest +
                                                       QStringLiteral(" is available. Update now?"));
        if (update) {
            download_and_apply_launcher_update(url);
        }
    } catch (const std::exception& error) {
        log_message(QStringLiteral("⚠️ Launcher update check error: ") + QString::fromUtf8(error.what()));
    }
}

void GamingLauncher::download_and_apply_launcher_update(const QString& url)
{
    if (!launcher_core->runs_packaged()) {
        log_message(QStringLiteral("ℹ️ Launcher self-update is only available in packaged EXE."));
        return;
    }
    // Closing, or an update already under way (the start-up one and the dialog's at once).
    if (jobs_->closed() || launcher_update_ending_ || jobs_->running(BusyState::self_updating)) {
        return;
    }
    status_before_launcher_update_ = status_label->text();
    update_status(QStringLiteral("🔄 Preparing launcher update..."));
    update_progress(0);
    log_message(QStringLiteral("🔄 Starting launcher self-update..."));
    // Starting the job disables PLAY (the busy state) until its result is in.
    jobs_->start<bool>(BusyState::self_updating, launcher_update_job(launcher_core, url.toStdString()),
                       [this](const JobResult<bool>& result) {
                           if (!result.ok()) {
                               log_message(QStringLiteral("❌ Launcher self-update failed: ") + result.error());
                               _restore_launcher_ui();
                               return;
                           }
                           const QString applying = QStringLiteral("🔁 Applying launcher update and restarting...");
                           update_status(applying);
                           log_message(applying);
                           // PLAY stays disabled until the application ends; the update script waits
                           // for this process to end before it replaces the executable.
                           launcher_update_ending_ = true;
                           update_buttons();
                           QTimer::singleShot(600, this, [this] { quit_application_(); });
                       });
}

void GamingLauncher::_restore_launcher_ui()
{
    try {
        // The update's progress and texts are over: the bar goes, and the status line shows again
        // what it showed before the update began (the log keeps the failure and its reason).
        update_progress(0);
        if (status_label->text().startsWith(QStringLiteral("🔄 Preparing launcher update...")) ||
            status_label->text().startsWith(QStringLiteral("⬇️ Downloading launcher update..."))) {
            update_status(status_before_launcher_update_);
        }
        update_buttons();
    } catch (...) {
        // Giving PLAY back must not fail the flow that calls it.
    }
}

void GamingLauncher::set_application_quit(std::function<void()> quit)
{
    quit_application_ = quit ? std::move(quit) : [] { QCoreApplication::quit(); };
}

} // namespace kelmora::gui
