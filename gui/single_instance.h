#pragma once

// One launcher window per installation directory. The installation directory's lock decides who
// runs (LauncherCore::lock_installation_directory); the window that holds it also listens on a
// local socket named after the directory, so that a second start can ask it to come to the front
// and end.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;

namespace kelmora::gui {

// The local socket's name for an installation directory: the same for every start of the launcher
// there, and different for another directory.
QString instance_server_name(const QString& kelmora_dir);

// Listens for later starts of the launcher. Each one that asks is answered once `bring_to_front`
// has run.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    InstanceServer(const QString& name, std::function<void()> bring_to_front, QObject* parent = nullptr);
    // Whether it listens: false when the socket could not be made (the second start is then told
    // that the running launcher could not be reached).
    bool listening() const;

private:
    void answer_next();

    QLocalServer* server_;
    std::function<void()> bring_to_front_;
};

// Asks the launcher listening on `name` to come to the front; true once it has said it did. Waits
// at most `bound` for each step.
bool ask_running_launcher_to_show(const QString& name, std::chrono::milliseconds bound);

} // namespace kelmora::gui
