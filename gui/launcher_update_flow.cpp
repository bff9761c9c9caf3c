// The launcher's own update in the window: the start-up check as a job, the question or the
// installation without asking, the download and the replacement as a job, and the end of the
// application once the update script runs.

#include "launcher_update_flow.h"

#include "window_jobs.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <exception>
#include <utility>

namespace kelmora::gui {

namespace {

// How long after the window's construction the packaged launcher asks for a newer launcher.
constexpr std::chrono::milliseconds launcher_check_delay{1000};

} // namespace

LauncherUpdateFlow::LauncherUpdateFlow(FlowWindow& window,
                                       JobHost& jobs,
                                       std::shared_ptr<LauncherCore> core,
                                       QString launcher_version,
                                       QObject* parent)
    : QObject(parent), window_(window), jobs_(jobs), core_(std::move(core)),
      launcher_version_(std::move(launcher_version)), quit_application_([] { QCoreApplication::quit(); })
{}

void LauncherUpdateFlow::check()
{
    if (!core_->runs_packaged()) {
        // Shown once the event loop runs, after the lines of the window's construction, as the
        // check's own answer would be.
        QMetaObject::invokeMethod(
            this,
            [this] {
                window_.log_message(
                    QStringLiteral("ℹ️ Skipping launcher self-update in dev mode (not a packaged EXE)."));
            },
            Qt::QueuedConnection);
        return;
    }
    // The check's first request loads the network libraries, which would compete with the window's
    // first frame for the dynamic loader: the job starts once the window is up.
    check_pending_ = true;
    QTimer::singleShot(launcher_check_delay, this, [this] {
        jobs_.start<std::optional<LauncherUpdateOffer>>(
            BusyState::idle, launcher_update_check_job(core_),
            [this](const JobResult<std::optional<LauncherUpdateOffer>>& result) { on_check_done(result); });
    });
}

void LauncherUpdateFlow::report_finished_update()
{
    jobs_.start<std::optional<std::string>>(
        BusyState::idle, launcher_update_note_job(core_), [this](const JobResult<std::optional<std::string>>& result) {
            if (!result.ok() || !result.value()) {
                return;
            }
            if (QString::fromStdString(*result.value()) != launcher_version_) {
                window_.log_message(QStringLiteral("✅ Launcher updated to ") + launcher_version_);
            } else {
                window_.log_message(
                    QStringLiteral("⚠️ The launcher update was not applied: this is still version ") +
                    launcher_version_);
            }
        });
}

void LauncherUpdateFlow::on_check_done(const JobResult<std::optional<LauncherUpdateOffer>>& result)
{
    check_pending_ = false;
    if (!result.ok()) {
        window_.log_message(QStringLiteral("⚠️ Launcher update check error: ") + result.error());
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
            window_.log_message(QStringLiteral("⚙️ Auto-installing new launcher ") + latest +
                                QStringLiteral("..."));
            download_and_apply(url);
            return;
        }
        const bool update =
            window_.ask_question(QStringLiteral("Update Launcher"), QStringLiteral("A new launcher version ") + latest +
                                                                        QStringLiteral(" is available. Update now?"));
        if (update) {
            download_and_apply(url);
        }
    } catch (const std::exception& error) {
        window_.log_message(QStringLiteral("⚠️ Launcher update check error: ") + QString::fromUtf8(error.what()));
    }
}

void LauncherUpdateFlow::download_and_apply(const QString& url)
{
    if (!core_->runs_packaged()) {
        window_.log_message(QStringLiteral("ℹ️ Launcher self-update is only available in packaged EXE."));
        return;
    }
    // Closing, or an update already under way (the start-up one and the dialog's at once).
    if (jobs_.closed() || ending_ || jobs_.running(BusyState::self_updating)) {
        return;
    }
    status_before_update_ = window_.status_text();
    window_.update_status(QStringLiteral("🔄 Preparing launcher update..."));
    window_.update_progress(0);
    window_.log_message(QStringLiteral("🔄 Starting launcher self-update..."));
    // Starting the job disables PLAY (the busy state) until its result is in.
    jobs_.start<bool>(BusyState::self_updating, launcher_update_job(core_, url.toStdString()),
                      [this](const JobResult<bool>& result) {
                          if (!result.ok()) {
                              window_.log_message(QStringLiteral("❌ Launcher self-update failed: ") + result.error());
                              restore_ui();
                              return;
                          }
                          const QString applying = QStringLiteral("🔁 Applying launcher update and restarting...");
                          window_.update_status(applying);
                          window_.log_message(applying);
                          // PLAY stays disabled until the application ends; the update script waits
                          // for this process to end before it replaces the executable.
                          ending_ = true;
                          window_.update_buttons();
                          QTimer::singleShot(600, this, [this] { quit_application_(); });
                      });
}

void LauncherUpdateFlow::restore_ui()
{
    try {
        // The update's progress and texts are over: the bar goes, and the status line shows again
        // what it showed before the update began (the log keeps the failure and its reason).
        window_.update_progress(0);
        if (window_.status_text().startsWith(QStringLiteral("🔄 Preparing launcher update...")) ||
            window_.status_text().startsWith(QStringLiteral("⬇️ Downloading launcher update..."))) {
            window_.update_status(status_before_update_);
        }
        window_.update_buttons();
    } catch (...) {
        // Giving PLAY back must not fail the flow that calls it.
    }
}

void LauncherUpdateFlow::set_application_quit(std::function<void()> quit)
{
    quit_application_ = quit ? std::move(quit) : [] { QCoreApplication::quit(); };
}

} // namespace kelmora::gui
