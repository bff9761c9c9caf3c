// The game update flow in the window: the check for a newer client on a background thread, what
// it decides, the question to the player, and the installation on a worker.

#include "config_keys.h"
#include "download_thread.h"
#include "gaming_launcher.h"
#include "types.h"

#include <QMetaObject>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kelmora::gui {

// The window as its update checks see it. A check posts what it wants done to the window while
// holding the mutex, and the window detaches itself under the same mutex before it goes: a check
// never reaches a destroyed window, and Qt drops what was posted to a window that is gone.
struct GamingLauncher::CheckRelay
{
    std::mutex mutex;
    std::condition_variable ended;
    GamingLauncher* window = nullptr; // null once detached
    int running = 0;
};

namespace {

using nlohmann::ordered_json;
using Relay = GamingLauncher::CheckRelay;

QString text_of(const std::string& text)
{
    return QString::fromStdString(text);
}

// Hands what one check produces to the GUI thread, in the order produced.
class CheckReport
{
public:
    explicit CheckReport(std::shared_ptr<Relay> relay) : relay_(std::move(relay)) {}

    void status(const QString& text)
    {
        post([text](GamingLauncher& window) { window.update_status(text); });
    }
    void log(const QString& text)
    {
        post([text](GamingLauncher& window) { window.log_message(text); });
    }
    void install()
    {
        post([](GamingLauncher& window) { window.download_and_install(); });
    }
    // The question travels as the window's signal, connected queued to show_update_prompt.
    void ask(const QString& current_version, const QString& latest_version)
    {
        const std::lock_guard lock(relay_->mutex);
        if (relay_->window) {
            emit relay_->window->update_available_signal(current_version, latest_version);
        }
    }

private:
    void post(std::function<void(GamingLauncher&)> action)
    {
        const std::lock_guard lock(relay_->mutex);
        if (GamingLauncher* window = relay_->window) {
            QMetaObject::invokeMethod(
                window, [window, action = std::move(action)] { action(*window); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<Relay> relay_;
};

// The latest version of a release record: the first non-empty of "version", "tag_name" and
// "name" as text (a number in its shortest form), without a leading "v" or "V" before a digit.
std::string latest_version_of(const ordered_json& release)
{
    const ordered_json* value = first_non_empty(release, {"version", "tag_name", "name"});
    if (value == nullptr) {
        return {};
    }
    std::string text = LauncherCore::version_text(*value);
    if (text.size() >= 2 && (text[0] == 'v' || text[0] == 'V') && text[1] >= '0' && text[1] <= '9') {
        text.erase(0, 1);
    }
    return text;
}

bool auto_install_enabled(LauncherCore& core)
{
    try {
        const std::optional<RemoteConfig> config = core.get_remote_config();
        return config && is_flag_on(*config, config_keys::auto_install_updates);
    } catch (...) {
        return false; // the flag stays off; the check goes on
    }
}

// The body of one check, on its background thread.
void run_update_check(LauncherCore& core, bool silent, CheckReport& report)
{
    try {
        if (!silent) {
            report.status(QStringLiteral("🔍 Checking for updates..."));
            report.log(QStringLiteral("🔍 Checking for Kelmora game updates..."));
        }
        const std::optional<std::string> installed = core.get_current_version();
        const std::string current =
            installed && !installed->empty() ? *installed : std::string(LauncherCore::not_installed);
        if (!silent) {
            report.log(QStringLiteral("📋 Current version: ") + text_of(current));
        }
        const bool auto_install = auto_install_enabled(core);

        const std::optional<ordered_json> release = core.get_latest_release_info();
        if (!release) {
            report.status(QStringLiteral("❌ Update check failed"));
            if (!silent) {
                report.log(QStringLiteral("❌ Failed to check for updates (no release info)"));
            }
            return;
        }
        const std::string latest = latest_version_of(*release);
        if (!silent) {
            report.log(QStringLiteral("🌐 Latest version: ") +
                       (latest.empty() ? QStringLiteral("Unknown") : text_of(latest)));
        }

        if (latest.empty()) {
            report.status(QStringLiteral("⚠️ Version check incomplete"));
            if (!silent) {
                report.log(QStringLiteral("⚠️ Could not determine latest version, but release info was fetched."));
            }
            return;
        }
        const bool nothing_installed = current == LauncherCore::not_installed;
        const bool needs_update = nothing_installed || LauncherCore::_compare_versions(current, latest) < 0;
        if (!needs_update) {
            report.status(QStringLiteral("✅ Up to date"));
            if (!silent) {
                report.log(QStringLiteral("✅ You have the latest Kelmora version!"));
            }
            return;
        }
        report.status(QStringLiteral("🔄 Update available!"));
        report.log(QStringLiteral("🎉 New Kelmora update available for download!"));
        if (nothing_installed) {
            report.log(QStringLiteral("📦 Kelmora is not installed. Starting automatic download..."));
            report.install();
        } else if (auto_install) {
            report.log(QStringLiteral("⚙️ Auto-install enabled via config. Starting update..."));
            report.install();
        } else if (!silent) {
            report.ask(text_of(current), text_of(latest));
        }
    } catch (const std::exception& error) {
        report.status(QStringLiteral("⚠️ Update check error"));
        if (!silent) {
            report.log(QStringLiteral("⚠️ Error checking updates: ") + QString::fromUtf8(error.what()));
        }
    } catch (...) {
        report.status(QStringLiteral("⚠️ Update check error"));
        if (!silent) {
            report.log(QStringLiteral("⚠️ Error checking updates: unknown error"));
        }
    }
}

} // namespace

std::shared_ptr<GamingLauncher::CheckRelay> GamingLauncher::new_check_relay(GamingLauncher* window)
{
    auto relay = std::make_shared<CheckRelay>();
    relay->window = window;
    return relay;
}

void GamingLauncher::detach_update_checks()
{
    const std::lock_guard lock(check_relay_->mutex);
    check_relay_->window = nullptr;
}

bool GamingLauncher::wait_for_update_checks(std::chrono::milliseconds bound)
{
    std::unique_lock lock(check_relay_->mutex);
    return check_relay_->ended.wait_for(lock, bound, [this] { return check_relay_->running == 0; });
}

void GamingLauncher::check_for_updates(bool silent)
{
    const std::shared_ptr<CheckRelay> relay = check_relay_;
    {
        const std::lock_guard lock(relay->mutex);
        if (!relay->window) {
            return; // the window is closing
        }
        ++relay->running;
    }
    try {
        // Detached: a check never keeps the process alive. It keeps the core alive until it ends,
        // and lets go of it before it counts as ended.
        std::thread([relay, core = launcher_core, silent]() mutable {
            CheckReport report(relay);
            run_update_check(*core, silent, report);
            core.reset();
            const std::lock_guard lock(relay->mutex);
            --relay->running;
            relay->ended.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        {
            const std::lock_guard lock(relay->mutex);
            --relay->running;
        }
        update_status(QStringLiteral("⚠️ Update check error"));
        if (!silent) {
            log_message(QStringLiteral("⚠️ Error checking updates: ") + QString::fromUtf8(error.what()));
        }
    }
}

void GamingLauncher::setup_periodic_update_check()
{
    update_check_timer = new QTimer(this);
    update_check_timer->setObjectName(QStringLiteral("update_check_timer"));
    update_check_timer->setInterval(7200000);
    connect(update_check_timer, &QTimer::timeout, this, &GamingLauncher::run_periodic_update_check);
    update_check_timer->start();
    log_message(QStringLiteral("⏰ Automatic update checking enabled (every 2 hours)"));
}

void GamingLauncher::run_periodic_update_check()
{
    // It would only repeat what the running installation or the open question already shows.
    if (installation_running_ || update_prompt_open_) {
        return;
    }
    check_for_updates(true);
}

void GamingLauncher::show_update_prompt(const QString& current_version, const QString& latest_version)
{
    // One question at a time: a second check's question while one is open would only repeat it.
    if (update_prompt_open_ || closed_) {
        return;
    }
    const QString text = QStringLiteral("A new Kelmora version is available!\n\nCurrent: ") + current_version +
                         QStringLiteral("\nLatest: ") + latest_version +
                         QStringLiteral("\n\nWould you like to download and install it now?");
    bool install = false;
    update_prompt_open_ = true;
    try {
        install = prompts().ask_question(this, QStringLiteral("🔄 Update Available"), text);
    } catch (const std::exception& error) {
        update_prompt_open_ = false;
        log_message(QStringLiteral("⚠️ Error showing update notification: ") + QString::fromUtf8(error.what()));
        return;
    }
    update_prompt_open_ = false;
    if (install) {
        download_and_install();
    }
}

void GamingLauncher::download_and_install()
{
    if (closed_) {
        return;
    }
    // The running worker is never dropped: a second request is refused.
    if (installation_running_) {
        log_message(QStringLiteral("⚠️ An installation is already running; wait until it has finished"));
        return;
    }
    update_status(QStringLiteral("🔄 Preparing download..."));
    update_progress(0);
    auto* worker = new DownloadThread(*launcher_core, QStringLiteral("update"));
    download_thread = worker;
    installation_running_ = true;
    start_worker(worker, &GamingLauncher::on_download_complete);
}

void GamingLauncher::on_download_complete(bool success)
{
    installation_running_ = false;
    if (success) {
        update_status(QStringLiteral("✅ Installation completed!"));
        log_message(QStringLiteral("🎉 Installation completed successfully!"));
    } else {
        update_status(QStringLiteral("❌ Installation failed"));
        log_message(QStringLiteral("❌ Installation failed"));
    }
    update_progress(0);
}

} // namespace kelmora::gui
