#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>

#include <utility>

namespace kelmora::gui {

QString show_request_path(const QString& kelmora_dir)
{
    return QDir(kelmora_dir).filePath(QStringLiteral("launcher.show"));
}

InstanceServer::InstanceServer(QString request_path, std::function<void()> bring_to_front, QObject* parent)
    : QObject(parent), request_path_(std::move(request_path)), watcher_(new QFileSystemWatcher(this)),
      bring_to_front_(std::move(bring_to_front))
{
    watcher_->addPath(QFileInfo(request_path_).absolutePath());
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &InstanceServer::answer);
    answer();
}

bool InstanceServer::listening() const
{
    return !watcher_->directories().isEmpty();
}

void InstanceServer::answer()
{
    // Other changes of the directory (the settings being saved) come here too: only a request
    // that is there is answered, and removing it is the answer.
    if (QFile::exists(request_path_) && QFile::remove(request_path_)) {
        bring_to_front_();
    }
}

bool ask_running_launcher_to_show(const QString& request_path, std::chrono::milliseconds bound)
{
    // A new file of our own: whatever stands under the name (an unanswered request, or a link
    // that would lead the write elsewhere) goes first, itself and not what it points to, and the
    // request is only ever created, never written through an existing entry.
    QFile::remove(request_path);
    QFile request(request_path);
    if (!request.open(QIODevice::WriteOnly | QIODevice::NewOnly) || request.write("show\n") != 5) {
        return false;
    }
    request.close();
    const QDeadlineTimer deadline(bound);
    while (QFile::exists(request_path)) {
        if (deadline.hasExpired()) {
            // Not answered: take the request back, so that it does not bring the window up later.
            QFile::remove(request_path);
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

} // namespace kelmora::gui
