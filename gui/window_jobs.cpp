#include "window_jobs.h"

#include "base/console.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "minimap.h"
#include "platform/platform.h"

#include <filesystem>

#include <string>
#include <utility>

namespace kelmora::gui {

InstallationProgress::InstallationProgress(JobReporter& reporter, ProgressThrottle throttle)
    : reporter_(reporter), throttle_(std::move(throttle))
{}

void InstallationProgress::operator()(std::int64_t done, std::int64_t total)
{
    if (total <= 0) {
        return;
    }
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    const std::string text = one_decimal(percent);
    console_line("Download progress: " + std::to_string(done) + "/" + std::to_string(total) + " = " + text + "%");
    if (!throttle_.show(text, static_cast<int>(percent), done >= total)) {
        return;
    }
    reporter_.progress(percent);
    reporter_.status(QStringLiteral("⬇️ Downloading: ") + QString::fromStdString(text) + QLatin1Char('%'));
}

Job<bool> installation_job(std::shared_ptr<LauncherCore> core, ProgressThrottle::Clock clock)
{
    return [core = std::move(core), clock = std::move(clock)](std::stop_token stop, JobReporter& reporter) {
        InstallationProgress progress(reporter, ProgressThrottle(clock));
        return core->download_and_install([&progress](std::int64_t done, std::int64_t total) { progress(done, total); },
                                          std::move(stop));
    };
}

Job<bool> minimap_job(std::shared_ptr<LauncherCore> core, std::string pack_key, ProgressThrottle::Clock clock)
{
    return [core = std::move(core), key = std::move(pack_key), clock = std::move(clock)](std::stop_token stop,
                                                                                         JobReporter& reporter) {
        if (!minimap_pack_by_key(key)) {
            return false;
        }
        reporter.status(QStringLiteral("🗺️ Downloading %1 minimap...").arg(QString::fromStdString(key)));
        ProgressThrottle throttle(clock);
        MinimapProgress progress;
        progress.downloaded = [&](std::int64_t received, std::int64_t total) {
            const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
            const std::string text = one_decimal(percent);
            if (throttle.show(text, static_cast<int>(percent), received >= total)) {
                reporter.progress(percent);
                reporter.status(QStringLiteral("🗺️ Downloading: %1%").arg(QString::fromStdString(text)));
            }
        };
        progress.extracting = [&reporter] { reporter.status(QStringLiteral("📂 Extracting minimap...")); };
        core->install_minimap_pack(key, progress, std::move(stop));
        return true;
    };
}

Job<UpdateDecision> update_check_job(std::shared_ptr<LauncherCore> core, bool silent)
{
    return [core = std::move(core), silent](const std::stop_token& stop, JobReporter& reporter) {
        if (!silent) {
            reporter.status(QStringLiteral("🔍 Checking for updates..."));
            reporter.log(QStringLiteral("🔍 Checking for Kelmora game updates..."));
        }
        std::string current = core->installed_version_text();
        if (!silent) {
            reporter.log(QStringLiteral("📋 Current version: ") + QString::fromStdString(current));
        }
        return core->decide_update(std::move(current), stop);
    };
}

Job<bool> boosted_creature_job(std::shared_ptr<LauncherCore> core)
{
    return [core = std::move(core)](std::stop_token stop, JobReporter&) {
        return core->refresh_boosted_creature_cache(std::move(stop));
    };
}

Job<std::optional<LauncherUpdateOffer>> launcher_update_check_job(std::shared_ptr<LauncherCore> core)
{
    return
        [core = std::move(core)](const std::stop_token&, JobReporter& reporter) -> std::optional<LauncherUpdateOffer> {
            if (!core->runs_packaged()) {
                reporter.log(QStringLiteral("ℹ️ Skipping launcher self-update in dev mode (not a packaged EXE)."));
                return std::nullopt;
            }
            const std::optional<LauncherUpdateStatus> status = core->check_launcher_update();
            if (!status || !status->available || !status->download_url || status->download_url->empty()) {
                return std::nullopt;
            }
            return LauncherUpdateOffer{status->latest_version.value_or(""), *status->download_url,
                                       core->install_launcher_update_without_asking()};
        };
}

void LauncherUpdateProgress::operator()(double percent)
{
    // The whole part, not rounded; NaN counts as 0.
    const int whole = percent >= 100.0 ? 100 : percent > 0.0 ? static_cast<int>(percent) : 0;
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
        const std::optional<std::string> path =
            core->download_launcher_update(url, [&progress](double percent) { progress(percent); });
        std::error_code error;
        if (!path || !std::filesystem::is_regular_file(platform::to_path(*path), error)) {
            throw LauncherError("Failed to download launcher update");
        }
        if (!core->apply_launcher_update(*path)) {
            throw LauncherError("Failed to apply launcher update");
        }
        return true;
    };
}

Job<VersionStatus> version_status_job(std::shared_ptr<LauncherCore> core)
{
    return
        [core = std::move(core)](const std::stop_token&, JobReporter&) { return core->check_kelmora_version_status(); };
}

Job<std::optional<LauncherUpdateStatus>> launcher_status_job(std::shared_ptr<LauncherCore> core)
{
    return [core = std::move(core)](const std::stop_token&, JobReporter&) { return core->check_launcher_update(); };
}

} // namespace kelmora::gui
