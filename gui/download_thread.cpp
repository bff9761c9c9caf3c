#include "download_thread.h"

#include "minimap.h"

#include <exception>
#include <string>
#include <utility>

namespace kelmora::gui {

namespace {

QString one_decimal(double value)
{
    return QString::number(value, 'f', 1);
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
    // Mode "update" (the client installation) joins this dispatch with the game update flow.
    if (download_type == QLatin1String("minimap")) {
        run_minimap();
    }
}

void DownloadThread::run_minimap()
{
    const std::string key = minimap_type ? minimap_type->toStdString() : std::string();
    if (!minimap_type || !minimap_pack_by_key(key)) {
        emit download_completed(false);
        return;
    }
    // Nothing escapes the thread: every failure becomes the failure report.
    try {
        emit status_updated(QStringLiteral("🗺️ Downloading %1 minimap...").arg(*minimap_type));
        MinimapProgress progress;
        progress.downloaded = [this](std::int64_t received, std::int64_t total) {
            const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
            emit progress_updated(percent);
            emit status_updated(QStringLiteral("🗺️ Downloading: %1%").arg(one_decimal(percent)));
        };
        progress.extracting = [this] { emit status_updated(QStringLiteral("📂 Extracting minimap...")); };
        progress.cancelled = [this] { return stop_requested(); };
        launcher_core.install_minimap_pack(key, progress);
    } catch (const std::exception& failure) {
        emit status_updated(QStringLiteral("❌ Download failed: ") + QString::fromUtf8(failure.what()));
        emit download_completed(false);
        return;
    } catch (...) {
        emit status_updated(QStringLiteral("❌ Download failed: unknown error"));
        emit download_completed(false);
        return;
    }
    emit download_completed(true);
}

} // namespace kelmora::gui
