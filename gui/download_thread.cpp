/*
 * Runs one download on the worker thread, choosing the client update or a minimap pack by mode,
 * and turns the core's progress callbacks into throttled percentage and status signals. Both paths
 * go through finish_with, which turns the work's result or any exception into one final
 * download_completed. show_progress keeps the last shown text, whole percent and time, and both
 * progress callbacks share that state on the run's thread. The stop token from stop_source_ goes
 * to each core call, so request_stop from another thread can cut the run short.
 */
#include "download_thread.h"

#include "base/console.h"
#include "base/number_text.h"
#include "minimap.h"
#include "platform/platform.h"

#include <exception>
#include <string>
#include <utility>

namespace kelmora::gui {

namespace {

// Wraps the shared formatter to give a QString; the unqualified call in the minimap progress
// callback resolves to this one.
QString one_decimal(double value)
{
    return QString::fromStdString(kelmora::one_decimal(value));
}

} // namespace

DownloadThread::DownloadThread(LauncherCore& launcher_core_,
                               QString download_type_,
                               std::optional<QString> minimap_type_)
    : QThread(nullptr), launcher_core(launcher_core_), download_type(std::move(download_type_)),
      minimap_type(std::move(minimap_type_))
{}

DownloadThread::~DownloadThread() = default;

void DownloadThread::run()
{
    // Downloading and extracting keep the processors busy; the window stays responsive meanwhile.
    platform::lower_thread_priority();
    // Exact comparisons: any other mode falls through, and the run ends with no signal at all.
    if (download_type == QLatin1String("update")) {
        run_update();
    } else if (download_type == QLatin1String("minimap")) {
        run_minimap();
    }
}

void DownloadThread::report_failure(const QString& error)
{
    emit status_updated(QStringLiteral("❌ Download failed: ") + error);
    emit download_completed(false);
}

void DownloadThread::report_update_progress(std::int64_t done, std::int64_t total)
{
    // An unknown or zero size skips logging and signals, so there is no division by zero.
    if (total <= 0) {
        return;
    }
    // For example, 512 of 2048 bytes gives 25.0: the text "25.0" and the whole percent 25.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    const std::string text = kelmora::one_decimal(percent);
    console_line("Download progress: " + std::to_string(done) + "/" + std::to_string(total) + " = " + text + "%");
    // at_end is true once done reaches total, so the final 100% gets past the interval check.
    if (!show_progress(text, static_cast<int>(percent), done >= total)) {
        return;
    }
    emit progress_updated(percent);
    emit status_updated(QStringLiteral("⬇️ Downloading: ") + QString::fromStdString(text) + QLatin1Char('%'));
}

bool DownloadThread::show_progress(const std::string& text, int whole, bool at_end)
{
    // Same text and whole percent as last time means nothing new to show, even at the end.
    if (text == last_shown_text_ && whole == last_shown_whole_) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first call has no time yet and passes. Shown at t and called again at t+10 ms before the
    // end, it is held back by the 20 ms interval.
    if (!at_end && last_shown_at_ && now - *last_shown_at_ < progress_interval) {
        return false;
    }
    last_shown_text_ = text;
    last_shown_whole_ = whole;
    last_shown_at_ = now;
    return true;
}

void DownloadThread::finish_with(const std::function<bool()>& work)
{
    // Nothing escapes the thread: every failure becomes the failure report.
    bool success = false;
    try {
        success = work();
    } catch (const std::exception& failure) {
        report_failure(QString::fromUtf8(failure.what()));
        return;
    } catch (...) {
        report_failure(QStringLiteral("unknown error"));
        return;
    }
    // A false result from the work still ends the run with a false completion, but without the
    // failure text.
    emit download_completed(success);
}

void DownloadThread::run_update()
{
    finish_with([this] {
        return launcher_core.download_and_install(
            [this](std::int64_t done, std::int64_t total) { report_update_progress(done, total); },
            stop_source_.get_token());
    });
}

void DownloadThread::run_minimap()
{
    const std::string key = minimap_type ? minimap_type->toStdString() : std::string();
    // Short-circuit: the pack is looked up only when a type is present. A missing or unknown key
    // ends the run with no status text.
    if (!minimap_type || !minimap_pack_by_key(key)) {
        emit download_completed(false);
        return;
    }
    // Capturing key by reference is sound because finish_with runs the work before run_minimap
    // returns.
    finish_with([this, &key] {
        emit status_updated(QStringLiteral("🗺️ Downloading %1 minimap...").arg(*minimap_type));
        MinimapProgress progress;
        progress.downloaded = [this](std::int64_t received, std::int64_t total) {
            const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
            const QString text = one_decimal(percent);
            if (!show_progress(text.toStdString(), static_cast<int>(percent), received >= total)) {
                return;
            }
            emit progress_updated(percent);
            emit status_updated(QStringLiteral("🗺️ Downloading: %1%").arg(text));
        };
        progress.extracting = [this] { emit status_updated(QStringLiteral("📂 Extracting minimap...")); };
        launcher_core.install_minimap_pack(key, progress, stop_source_.get_token());
        // Here success means only that the install call returned without throwing.
        return true;
    });
}

} // namespace kelmora::gui
