/*
 * Accepts loopback connections, plain or TLS, cuts the incoming bytes into request heads, records
 * the requests and writes back scripted answers. Each new descriptor is wrapped in a socket,
 * serve() buffers and parses what arrives on it, and answer() picks the response and sends it at
 * once or after its delay. The state of one connection sits in its buffer and in the socket's
 * "answered" and "closing" properties; the queue, handler and request log are common to all
 * connections. Requests are expected without a body, since bytes after the blank line are read as
 * the next head.
 */
#include "local_http_server.h"
#include "test_tls.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace pelq::test {
namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One piece of a chunked body.
QByteArray chunk(const QByteArray &data)
{
    // A zero-size chunk, "0\r\n\r\n", would mark the end of the body, so empty data adds nothing.
    if (data.isEmpty())
        return {};
    // The size is in hexadecimal: 26 bytes of data start with "1a".
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Writes first, then piece after piece until the client goes away: on a timer, or whenever
// the socket has room (so the server's own memory stays small however fast the client is).
void streamForever(QTcpSocket *socket, const QByteArray &first, const QByteArray &piece,
                   std::chrono::milliseconds every)
{
    socket->write(first);
    if (every.count() > 0) {
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, piece] { socket->write(piece); });
        timer->start(every);
        return;
    }
    // Unsent bytes are topped up to 1 MiB; the piece must hold bytes, as only a full backlog or a
    // lost connection ends the loop.
    constexpr qint64 kBacklog = 1024 * 1024;
    const auto refill = [socket, piece] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kBacklog)
            socket->write(piece);
    };
    // A TLS socket reports written bytes as encryptedBytesWritten.
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, refill);
    else
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

}  // namespace

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArrayList RecordedRequest::headerNames() const
{
    QByteArrayList names;
    for (const auto &pair : headers)
        names.append(pair.first);
    return names;
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    if (!contentType.isEmpty())
        response.headers.append({"Content-Type", contentType});
    return response;
}

ScriptedResponse ScriptedResponse::json(const QByteArray &body, int status)
{
    return text(status, body, "application/json; charset=utf-8");
}

ScriptedResponse ScriptedResponse::redirect(const QByteArray &location, int status)
{
    ScriptedResponse response;
    response.status = status;
    response.headers.append({"Location", location});
    return response;
}

LocalHttpServer::LocalHttpServer(QObject *parent) : QTcpServer(parent)
{
}

bool LocalHttpServer::start()
{
    // Port 0 lets the system pick a free port, so url() is right only once this has succeeded.
    return listen(QHostAddress::LocalHost, 0);
}

std::unique_ptr<LocalHttpServer> LocalHttpServer::httpsAnswering(const QByteArray &json, int status)
{
    auto server = std::make_unique<LocalHttpServer>();
    server->useTls();
    if (!server->start())
        qFatal("the local HTTPS server cannot listen");
    const ScriptedResponse answer = ScriptedResponse::json(json, status);
    server->setHandler([answer](const RecordedRequest &) { return answer; });
    return server;
}

void LocalHttpServer::useTls()
{
    m_tls = true;
}

// The path must begin with a slash, as it directly follows the port.
QUrl LocalHttpServer::url(const QString &pathAndQuery) const
{
    const QString scheme = m_tls ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(serverPort()) + pathAndQuery,
                QUrl::StrictMode);
}

// Takes the place of the base class's queue of pending connections: sockets go straight to
// serve(), and nextPendingConnection() has nothing to return.
void LocalHttpServer::incomingConnection(qintptr descriptor)
{
    if (!m_tls) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        serve(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(TestTls::shared().serverCertificate);
    socket->setPrivateKey(TestTls::shared().serverKey);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A client that refuses the certificate just goes away.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->deleteLater(); });
    // The handlers are connected before the handshake starts; readyRead then brings decrypted
    // bytes.
    serve(socket);
    socket->startServerEncryption();
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Several requests may come on one connection while it is kept open.
        for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
            const QByteArray head = buffer->left(end);
            // Drops the head and its blank line: for "GET / HTTP/1.1\r\nHost: a\r\n\r\n" end is 23
            // and 27 bytes go.
            buffer->remove(0, end + 4);
            // Once the last answer is due, further requests are neither recorded nor answered.
            if (socket->property("closing").toBool())
                return;

            RecordedRequest request;
            const QList<QByteArray> lines = head.split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // Recorded before a possible drop, so a dropped request still counts. A slot called
            // directly by the signal can still enqueue the answer to this very request.
            m_requests.append(request);
            emit requestReceived();
            if (m_connections == Connections::dropNext && socket->property("answered").toBool()) {
                socket->setProperty("closing", true);
                socket->disconnectFromHost();
                return;
            }
            socket->setProperty("answered", true);
            // Set before answering, because a delayed answer leaves the socket open for more
            // requests meanwhile.
            if (m_connections == Connections::close)
                socket->setProperty("closing", true);
            answer(socket, request);
        }
    });
}

void LocalHttpServer::answer(QTcpSocket *socket, const RecordedRequest &request)
{
    ScriptedResponse response;
    // Queued answers are used up in the order requests arrive, whichever connection they come on.
    if (!m_queue.isEmpty())
        response = m_queue.takeFirst();
    else if (m_handler)
        response = m_handler(request);
    else
        response = ScriptedResponse::text(404, "not found");

    QPointer<QTcpSocket> target(socket);
    const bool close = m_connections == Connections::close;
    auto send = [target, response, close] {
        if (!target)
            return;
        // The first case that applies wins: hangUp, then raw, then stallAfter, then streamPiece.
        if (response.hangUp) {
            target->abort();
            return;
        }
        if (response.raw) {
            target->write(*response.raw);
            // Sends what is still buffered before closing, unlike abort() above.
            target->disconnectFromHost();
            return;
        }
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // A chunked body must not carry a Content-Length. With neither header, only closing the
        // connection marks the end of the body.
        if (response.streamPiece)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.contentLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (close)
            head += "Connection: close\r\n";
        head += "\r\n";
        // Content-Length, when sent, still names the whole body: with 100 bytes and stallAfter 10
        // the client is promised 100 and waits for the other 90.
        if (response.stallAfter) {
            // Head and the first bytes now, the rest never: the connection stays open and silent.
            target->write(head + response.body.left(*response.stallAfter));
            return;
        }
        if (response.streamPiece) {
            streamForever(target, head + chunk(response.body), chunk(*response.streamPiece), response.streamEvery);
            return;
        }
        target->write(head + response.body);
        if (close)
            target->disconnectFromHost();
    };
    // The socket is the timer's context, so its deletion during the delay cancels the answer.
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, socket, send);
    else
        send();
}

}  // namespace pelq::test
