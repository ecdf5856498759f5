/*
 * Lets a later start reach the running program through a one-line exchange over a local socket.
 * The asking side blocks in its waits and needs no event loop, while the listening side answers
 * from signals and so needs one. A start must ask before it listens, because listening removes
 * whatever occupies the path. Only an exact request gets the agreed answer and raises the show
 * signal.
 */
#include "program/instance_channel.h"

#include "platform/connection_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace pelq {
namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "ok\n";

}  // namespace

QString InstanceChannel::defaultPath()
{
    return QFileInfo(ConnectionLock::defaultPath()).dir().filePath(QStringLiteral("pelq-window.socket"));
}

InstanceChannel::InstanceChannel(QObject *parent) : QObject(parent)
{
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::askToShow(const QString &path, std::chrono::milliseconds limit)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // The limit counts for each wait on its own, so with 1 s the whole call can last longer than 1
    // s.
    const int ms = int(limit.count());
    if (!socket.waitForConnected(ms))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(ms))
        return false;
    // The answer says the running program read the request, not just that a socket was there.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(ms))
            return false;
    }
    return socket.readLine() == kShowAnswer;
}

bool InstanceChannel::listen(const QString &path)
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        // Nobody answered at this path before we got here: what is there was left behind.
        QLocalServer::removeServer(path);
        if (!m_server->listen(path))
            return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A request may arrive in pieces: without its newline nothing is consumed, and the
                // next readyRead looks again.
                if (!socket->canReadLine())
                    return;
                const bool show = socket->readLine(64) == kShowRequest;
                socket->write(show ? kShowAnswer : QByteArray("?\n"));
                // Pending bytes are written before the socket closes; disconnected then deletes
                // it.
                socket->disconnectFromServer();
                if (show)
                    emit showRequested();
            });
        }
    });
    return true;
}

}  // namespace pelq
