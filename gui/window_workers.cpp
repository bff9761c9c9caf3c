// The window's workers: started, tracked until they have ended, and stopped when it closes.

#include "download_thread.h"
#include "gaming_launcher.h"

#include <QCloseEvent>
#include <QDeadlineTimer>

#include <algorithm>
#include <utility>

namespace kelmora::gui {

void GamingLauncher::start_worker(DownloadThread* worker, void (GamingLauncher::*on_completed)(bool))
{
    connect(worker, &DownloadThread::progress_updated, this, qOverload<double>(&GamingLauncher::update_progress),
            Qt::QueuedConnection);
    connect(worker, &DownloadThread::status_updated, this, &GamingLauncher::update_status, Qt::QueuedConnection);
    connect(worker, &DownloadThread::download_completed, this, on_completed, Qt::QueuedConnection);
    workers_.erase(std::remove(workers_.begin(), workers_.end(), nullptr), workers_.end());
    workers_.emplace_back(worker);
    // The object outlives its run and goes only once the run has ended.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

bool GamingLauncher::stop_workers(std::chrono::milliseconds bound)
{
    detach_update_checks();
    detach_workers();
    const QDeadlineTimer deadline(bound);
    std::vector<QPointer<DownloadThread>> running;
    for (const auto& worker : workers_) {
        if (!worker) {
            continue;
        }
        if (worker->wait(deadline)) {
            // Its run has ended; the deferred deletion may never come once the event loop is over.
            delete worker.data();
        } else {
            running.push_back(worker);
        }
    }
    workers_ = std::move(running);
    const bool checks_ended =
        wait_for_update_checks(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
    return workers_.empty() && checks_ended;
}

void GamingLauncher::detach_workers()
{
    for (const auto& worker : workers_) {
        if (worker) {
            disconnect(worker, nullptr, this, nullptr);
            worker->request_stop();
        }
    }
}

void GamingLauncher::closeEvent(QCloseEvent* event)
{
    closed_ = true;
    detach_update_checks();
    detach_workers();
    QMainWindow::closeEvent(event);
}

} // namespace kelmora::gui
