/*
 * Builds the window's jobs as lambdas that hold the core by shared pointer and later run with a
 * stop token and a reporter; each turns one core call into a value plus progress, status and log
 * lines. Installation and minimap progress pass through a ProgressThrottle, so only some figures
 * reach the reporter, and the last byte is always let through. The launcher update and the two
 * status checks clear the noted failure before calling the core and read it after a failure, so
 * the reason given belongs to that call.
 */
#include "window_jobs.h"

#include "base/console.h"
#include "base/errors.h"
#include "base/failure_note.h"
#include "base/number_text.h"
#include "minimap.h"
#include "platform/platform.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <string>
#include <string_view>
#include <utility>

namespace kelmora::gui {

InstallationProgress::InstallationProgress(JobReporter& reporter, ProgressThrottle throttle)
    : reporter_(reporter), throttle_(std::move(throttle))
{}

namespace {

// "{text}: {reason}", or the text alone when no reason is known.
std::string with_reason(const std::string& text, const std::string& reason)
{
    // The reason is appended only when non-empty: ("Failed", "timeout") gives "Failed: timeout",
    // and ("Failed", "") gives "Failed".
    return reason.empty() ? text : text + ": " + reason;
}

} // namespace

void InstallationProgress::operator()(std::int64_t done, std::int64_t total)
{
    // A total of 0 or less leaves nothing to divide by, so such a call neither prints nor reports.
    if (total <= 0) {
        return;
    }
    // This raw figure only goes to the console; for done 512 of total 2048 it prints 25.0%. The
    // bar gets figure_'s value below.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    console_line("Download progress: " + std::to_string(done) + "/" + std::to_string(total) + " = " +
                 one_decimal(percent) + "%");
    // Whether the call is one of the core's steps is judged from the raw figures; add then folds
    // them onto the installation's single scale.
    const bool step = InstallationFigure::is_step(done, total);
    const double shown = figure_.add(done, total);
    const std::string text = one_decimal(shown);
    // A step, and the download's last byte, always show.
    if (!throttle_.show(text, static_cast<int>(shown), step || done >= total)) {
        return;
    }
    reporter_.progress(shown);
    reporter_.status(QStringLiteral("⬇️ Downloading: ") + QString::fromStdString(text) + QLatin1Char('%'));
}

Job<bool> installation_job(std::shared_ptr<LauncherCore> core, ProgressThrottle::Clock clock)
{
    return [core = std::move(core), clock = std::move(clock)](std::stop_token stop, JobReporter& reporter) {
        // Made per run, so each installation starts with its own throttle and figure.
        InstallationProgress progress(reporter, ProgressThrottle(clock));
        // Whether the client folder is changing, as last reported. The core says so between two of
        // its steps; the next call of its progress reports it, ahead of that call's figure.
        bool changing = false;
        // Reports only a change, so repeated progress calls with the same answer send nothing.
        const auto report_changing = [&](bool now) {
            if (now != changing) {
                changing = now;
                reporter.client_changing(now);
            }
        };
        try {
            const bool installed = core->download_and_install(
                [&](std::int64_t done, std::int64_t total) {
                    // Asked before the figure goes out, so the reporter hears of the folder change
                    // ahead of that call's progress.
                    report_changing(core->replacing_client_here());
                    progress(done, total);
                },
                std::move(stop));
            // On a normal return the folder is reported as settled, whatever the core answered.
            report_changing(false);
            return installed;
        } catch (...) {
            // On any exception the same reset goes out before the rethrow, so the window does not
            // go on believing the folder is changing.
            report_changing(false);
            throw;
        }
    };
}

Job<bool> minimap_job(std::shared_ptr<LauncherCore> core, std::string pack_key, ProgressThrottle::Clock clock)
{
    return [core = std::move(core), key = std::move(pack_key), clock = std::move(clock)](std::stop_token stop,
                                                                                         JobReporter& reporter) {
        // An unknown key ends the job with false before any status is reported or the core is
        // called.
        if (!minimap_pack_by_key(key)) {
            return false;
        }
        reporter.status(QStringLiteral("🗺️ Downloading %1 minimap...").arg(QString::fromStdString(key)));
        ProgressThrottle throttle(clock);
        MinimapProgress progress;
        progress.downloaded = [&](std::int64_t received, std::int64_t total) {
            // Example: 3 of 12 MB gives 25.0, shown as the text "25.0" with the whole 25 given to
            // the throttle.
            const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
            const std::string text = one_decimal(percent);
            // The last chunk (received >= total) always passes the throttle, so the bar reaches
            // the final figure.
            if (throttle.show(text, static_cast<int>(percent), received >= total)) {
                reporter.progress(percent);
                reporter.status(QStringLiteral("🗺️ Downloading: %1%").arg(QString::fromStdString(text)));
            }
        };
        // Holds only the reporter; this status replaces the percentage while the pack is unpacked.
        progress.extracting = [&reporter] { reporter.status(QStringLiteral("📂 Extracting minimap...")); };
        // Whenever this call returns, the job's value is true.
        core->install_minimap_pack(key, progress, std::move(stop));
        return true;
    };
}

Job<UpdateDecision> update_check_job(std::shared_ptr<LauncherCore> core, bool silent)
{
    return [core = std::move(core), silent](const std::stop_token& stop, JobReporter& reporter) {
        // A silent check reports nothing of its own; only the core's decision, or its exception,
        // reaches the window.
        if (!silent) {
            reporter.status(QStringLiteral("🔍 Checking for updates..."));
            reporter.log(QStringLiteral("🔍 Checking for Kelmora game updates..."));
        }
        // Read once and moved into decide_update, so the logged version and the one decided on are
        // the same text.
        std::string current = core->installed_version_text();
        if (!silent) {
            reporter.log(QStringLiteral("📋 Current version: ") + QString::fromStdString(current));
        }
        return core->decide_update(std::move(current), stop);
    };
}

Job<std::optional<std::string>> launcher_update_note_job(std::shared_ptr<LauncherCore> core)
{
    // Uses neither the stop token nor the reporter; the value is whatever the core's note holds.
    return [core = std::move(core)](const std::stop_token&, JobReporter&) { return core->take_launcher_update_note(); };
}

Job<bool> client_presence_job(std::shared_ptr<LauncherCore> core)
{
    return [core = std::move(core)](const std::stop_token&, JobReporter&) { return core->game_client_present(); };
}

Job<GameServicesCheck> game_services_job(std::shared_ptr<LauncherCore> core)
{
    return [core = std::move(core)](const std::stop_token&, JobReporter&) {
        const LauncherCore::GameServicesStatus status = core->check_game_services();
        // Only the online flag and the players count are copied out of the core's status.
        return GameServicesCheck{status.online, status.players_online};
    };
}

Job<bool> boosted_creature_job(std::shared_ptr<LauncherCore> core)
{
    // The stop token is handed on to the core's refresh.
    return [core = std::move(core)](std::stop_token stop, JobReporter&) {
        return core->refresh_boosted_creature_cache(std::move(stop));
    };
}

Job<std::optional<LauncherUpdateOffer>> launcher_update_check_job(std::shared_ptr<LauncherCore> core)
{
    return
        [core = std::move(core)](const std::stop_token&, JobReporter& reporter) -> std::optional<LauncherUpdateOffer> {
            // Outside a packaged build the job ends at once with no offer and a log line, before
            // the core's check is called.
            if (!core->runs_packaged()) {
                reporter.log(QStringLiteral("ℹ️ Skipping launcher self-update in dev mode (not a packaged EXE)."));
                return std::nullopt;
            }
            const std::optional<LauncherUpdateStatus> status = core->check_launcher_update();
            // An offer needs a status that says available and a non-empty download address; any
            // missing piece gives no value without a log line here.
            if (!status || !status->available || !status->download_url || status->download_url->empty()) {
                return std::nullopt;
            }
            // A missing version becomes an empty string; the third field is the core's answer at
            // the time of this check.
            return LauncherUpdateOffer{status->latest_version.value_or(""), *status->download_url,
                                       core->install_launcher_update_without_asking()};
        };
}

void LauncherUpdateProgress::operator()(double percent)
{
    // The whole part, not rounded; NaN counts as 0.
    const int whole = percent >= 100.0 ? 100 : percent > 0.0 ? static_cast<int>(percent) : 0;
    // shown_ starts empty, so the first call always reports, even at 0; a later call with the same
    // whole part reports nothing.
    if (shown_ == whole) {
        return;
    }
    shown_ = whole;
    reporter_.whole_progress(whole);
    reporter_.status(QStringLiteral("⬇️ Downloading launcher update... %1%").arg(whole));
}

Job<bool> launcher_update_job(std::shared_ptr<LauncherCore> core, std::string download_url)
{
    return [core = std::move(core), url = std::move(download_url)](const std::stop_token&, JobReporter& reporter) {
        LauncherUpdateProgress progress(reporter);
        // Cleared before the download, so a reason read on failure comes from this download.
        clear_noted_failure();
        const std::optional<std::string> path =
            core->download_launcher_update(url, [&progress](double percent) { progress(percent); });
        std::error_code error;
        // A returned path counts only when it names a regular file; an error while testing it
        // leaves is_regular_file false, and the job fails too.
        if (!path || !std::filesystem::is_regular_file(platform::to_path(*path), error)) {
            throw LauncherError(with_reason("Failed to download launcher update", noted_failure()));
        }
        // Cleared again so that a reason left by the download step is not given as the apply
        // step's.
        clear_noted_failure();
        if (!core->apply_launcher_update(*path)) {
            throw LauncherError(with_reason("Failed to apply launcher update", noted_failure()));
        }
        // The note is written only after a successful apply; its failure is printed and the job
        // still returns true.
        try {
            core->note_launcher_update_started();
        } catch (const std::exception& failure) {
            // The update goes on; the new launcher only cannot say that it is new.
            console_line(std::string("Could not leave the launcher update note: ") + failure.what());
        }
        return true;
    };
}

Job<VersionCheck> version_status_job(std::shared_ptr<LauncherCore> core)
{
    return [core = std::move(core)](const std::stop_token&, JobReporter&) {
        // Cleared first so that noted_failure below can only hold what this check noted.
        clear_noted_failure();
        VersionCheck check{core->check_kelmora_version_status(), {}};
        if (!check.status.success) {
            // An error inside the check is in its status message; a request that failed noted why.
            static constexpr std::string_view check_failed = "⚠️ Check failed: ";
            const std::string& message = check.status.status_message;
            // Example: the message "⚠️ Check failed: timeout" gives the reason "timeout"; any
            // other message falls back to the noted failure, which may be empty.
            check.failure_reason =
                message.starts_with(check_failed) ? message.substr(check_failed.size()) : noted_failure();
        }
        return check;
    };
}

Job<LauncherCheck> launcher_status_job(std::shared_ptr<LauncherCore> core)
{
    return [core = std::move(core)](const std::stop_token&, JobReporter&) {
        clear_noted_failure();
        LauncherCheck check{core->check_launcher_update(), {}};
        // Only a missing status reads the noted reason; a present status, available or not, keeps
        // the reason empty.
        if (!check.status) {
            check.failure_reason = noted_failure();
        }
        return check;
    };
}

} // namespace kelmora::gui
