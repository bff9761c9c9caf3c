#include "single_instance.h"

#include "platform/platform.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <utility>

namespace kelmora::gui {

namespace {

const QByteArray show_request = QByteArrayLiteral("show\n");
const QByteArray shown_answer = QByteArrayLiteral("shown\n");

} // namespace

QString instance_server_name(const QString& kelmora_dir)
{
    // Windows compares paths without regard to case; the same folder gives the same name.
    QString path = QDir::cleanPath(QDir(kelmora_dir).absolutePath());
    if (platform::names_ignore_case()) {
        path = path.toLower();
    }
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    QString name = QStringLiteral("kelmora-launcher-") + QString::fromLatin1(digest.left(24));
    // In the user's runtime folder where there is one (a name alone puts the socket in the
    // temporary folder, where a killed launcher would leave it).
    if (const auto runtime = platform::runtime_dir()) {
        return QDir(QString::fromStdString(*runtime)).filePath(name);
    }
    return name;
}

InstanceServer::InstanceServer(const QString& name, std::function<void()> bring_to_front, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), bring_to_front_(std::move(bring_to_front))
{
    // Only this user's programs may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The caller holds the installation directory's lock, so a socket of this name is one that a
    // launcher which ended without closing it left behind.
    QLocalServer::removeServer(name);
    server_->listen(name);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::answer_next);
}

bool InstanceServer::listening() const
{
    return server_->isListening();
}

void InstanceServer::answer_next()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine() == show_request) {
                bring_to_front_();
                socket->write(shown_answer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool ask_running_launcher_to_show(const QString& name, std::chrono::milliseconds bound)
{
    const int wait = static_cast<int>(bound.count());
    // The running launcher listens right after it has taken the lock: a start in between finds
    // no socket yet and tries again until the bound.
    QLocalSocket socket;
    const QDeadlineTimer deadline(bound);
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(show_request);
    if (!socket.waitForBytesWritten(wait)) {
        return false;
    }
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(wait)) {
            return false;
        }
        answer += socket.readAll();
    }
    return answer == shown_answer;
}

} // namespace kelmora::gui
