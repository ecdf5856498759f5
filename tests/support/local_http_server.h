#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pelq::test {

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived, headers in their order on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query, exactly as sent
    RawHeaders headers;

    QByteArray header(QByteArrayView name) const;  // first value, any case; empty when absent
    QByteArrayList headerNames() const;
};

// What the server does with one request.
struct ScriptedResponse {
    int status = 200;
    RawHeaders headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};   // before anything is sent
    std::optional<qsizetype> stallAfter;  // send the head and this many body bytes, then go silent
    bool hangUp = false;                  // close the connection without answering
    std::optional<QByteArray> raw;        // send exactly these bytes instead, then close
    bool contentLength = true;            // add Content-Length for the body
    // After the head and the body: this piece again and again, one every streamEvery (as
    // fast as the client takes them with zero), chunked, until the client goes away.
    std::optional<QByteArray> streamPiece;
    std::chrono::milliseconds streamEvery{0};

    static ScriptedResponse text(int status, const QByteArray &body,
                                 const QByteArray &contentType = "text/plain; charset=utf-8");
    static ScriptedResponse json(const QByteArray &body, int status = 200);
    static ScriptedResponse redirect(const QByteArray &location, int status = 302);
};

// A scripted HTTP/1.1 server on 127.0.0.1, plain or TLS. Answers come from the queue first,
// then from the handler; with neither it answers 404.
class LocalHttpServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest &)>;

    // What happens to a connection after an answer.
    enum class Connections {
        close,      // "Connection: close", then closed
        keepAlive,  // kept open; every request on it is answered
        dropNext,   // kept open without a word; the next request on it is read, then dropped
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    // A started HTTPS server (TestTls::shared()) that answers every request with this JSON.
    static std::unique_ptr<LocalHttpServer> httpsAnswering(const QByteArray &json, int status = 200);

    // Listens on a free port of 127.0.0.1.
    bool start();
    // Serve HTTPS with the certificate of TestTls::shared() (call before start()).
    void useTls();

    void enqueue(ScriptedResponse response) { m_queue.append(std::move(response)); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setConnections(Connections connections) { m_connections = connections; }

    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    const QList<RecordedRequest> &requests() const { return m_requests; }

signals:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(class QTcpSocket *socket);
    void answer(QTcpSocket *socket, const RecordedRequest &request);

    QList<ScriptedResponse> m_queue;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    bool m_tls = false;
    Connections m_connections = Connections::close;
};

}  // namespace pelq::test
