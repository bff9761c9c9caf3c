#pragma once

// One launcher window per installation directory. The installation directory's lock decides who
// runs (LauncherCore::lock_installation_directory). A second start asks the window that holds it to
// come to the front by writing a request file into the directory; that window watches the
// directory, comes to the front and removes the file, which is its answer. Files and a watcher
// only: the window needs no network library for it, which would cost every start its loading.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QFileSystemWatcher;

namespace kelmora::gui {

// The request file of an installation directory.
QString show_request_path(const QString& kelmora_dir);

// Answers later starts of the launcher: each request that appears at `request_path` is answered by
// running `bring_to_front` and removing the file. A request already there is answered at once (a
// second start may have asked before this window began to watch).
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    InstanceServer(QString request_path, std::function<void()> bring_to_front, QObject* parent = nullptr);
    // Whether it watches: false when the directory cannot be watched (the second start is then told
    // that the running launcher could not be reached).
    bool listening() const;

private:
    void answer();

    QString request_path_;
    QFileSystemWatcher* watcher_;
    std::function<void()> bring_to_front_;
};

// Asks the launcher that watches `request_path` to come to the front; true once it has answered.
// Waits at most `bound`, then takes its request back.
bool ask_running_launcher_to_show(const QString& request_path, std::chrono::milliseconds bound);

} // namespace kelmora::gui
