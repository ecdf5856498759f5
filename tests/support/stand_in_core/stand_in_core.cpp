// A stand-in for the Xray core, for tests. It accepts the two command lines the client uses
// and behaves like the core where the client can see it:
//
//   -version, version    prints "Xray 25.1.30 (stand-in)", or PELQ_FAKE_CORE_VERSION_LINE
//   run -c CONFIG        (or V2Ray 4's -config CONFIG) reads CONFIG, refuses outbounds the core's loader refuses
//   (unknown
//                        protocols, servers not in the vnext/servers form older cores need,
//                        missing ids, passwords or REALITY keys, unknown transports), opens
//                        its "http" and "socks" inbounds and the
//                        "dokodemo-door" inbound tagged like "api" on loopback, forwards
//                        proxied connections directly (loopback destinations only) and counts
//                        their bytes under the inbound's tag and the outbound tagged "proxy";
//                        serves the counters on the api inbound. No routing rules are applied.
//   api statsquery --server=HOST:PORT
//                        prints the counters as the core does (Go's two-space JSON, ">" as
//                        \u003e, "value" left out at zero) and exits 0; exits 1 when nothing
//                        answers.
//
// Misbehaviour on request, through the environment:
//   PELQ_FAKE_CORE_VERSION_LINE=TEXT  -version: print TEXT instead
//   PELQ_FAKE_CORE_REJECT=TEXT        run: log a config failure with TEXT and exit 1
//   PELQ_FAKE_CORE_EXIT_AFTER_MS=N    run: exit by itself after N ms, with
//   PELQ_FAKE_CORE_EXIT_CODE=C        (default 1)
//   PELQ_FAKE_CORE_IGNORE_TERM=1      run: ignore the terminate signal
//   PELQ_FAKE_CORE_STDOUT=TEXT        run: write TEXT as is to standard output (and
//   PELQ_FAKE_CORE_STDERR=TEXT        standard error) instead of the start-up line
//   PELQ_FAKE_CORE_STATSQUERY_EXIT=C  statsquery: exit with C at once, printing nothing
//   PELQ_FAKE_CORE_STATSQUERY_OUTPUT=TEXT   statsquery: print TEXT instead of asking
//   PELQ_FAKE_CORE_STATSQUERY_DELAY_MS=N    statsquery: wait N ms first
//
// It creates no files, and exits 0 on the terminate signal.
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Limit on what is buffered while the blank line that ends a request head is still missing: 65536
// bytes, after which the client gets a 431 reply.
constexpr qsizetype kMaxRequestHead = 64 * 1024;

// An unset variable and an empty one both give an empty array, so callers that test isEmpty()
// treat them alike.
QByteArray env(const char *name)
{
    return qgetenv(name);
}

// The flush matters when the stream is a pipe: C stdio would otherwise hold the text in its
// buffer, and a waiting parent process would not see it in time.
void writeOut(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Failure messages from run() also go this way, to standard output and not to standard error.
void logLine(const QString &line)
{
    writeOut(stdout, line.toUtf8() + '\n');
}

// Traffic counters by their stats name, created at zero for every tag so that the query
// shows the "value"-less form too.
class Counters {
public:
    // Sets both directions back to zero even if they exist, so it has to come before traffic
    // starts. "inbound" and "socks" create inbound>>>socks>>>traffic>>>uplink and the matching
    // downlink name.
    void declare(const QString &kind, const QString &tag)
    {
        m_values.insert(name(kind, tag, QStringLiteral("uplink")), 0);
        m_values.insert(name(kind, tag, QStringLiteral("downlink")), 0);
    }
    void add(const QString &kind, const QString &tag, const QString &direction, qint64 bytes)
    {
        // A name that was never declared is created at zero first, so traffic booked under an
        // undeclared tag is still counted.
        m_values[name(kind, tag, direction)] += bytes;
    }
    const QMap<QString, qint64> &values() const { return m_values; }

private:
    static QString name(const QString &kind, const QString &tag, const QString &direction)
    {
        return kind + QStringLiteral(">>>") + tag + QStringLiteral(">>>traffic>>>") + direction;
    }
    // QMap keeps its keys sorted, so statsJson() lists inbound before outbound and downlink before
    // uplink, whatever the order of declaration.
    QMap<QString, qint64> m_values;
};

// Go's encoding/json string form: HTML-sensitive characters and controls as \u escapes.
QByteArray goString(const QString &text)
{
    QByteArray out = "\"";
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += char(u);
        } else if (u == u'\n') {
            out += "\\n";
        } else if (u == u'\r') {
            out += "\\r";
        } else if (u == u'\t') {
            out += "\\t";
        } else if (u < 0x20 || u == u'<' || u == u'>' || u == u'&' || u == 0x2028 || u == 0x2029) {
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        } else {
            out += QString(c).toUtf8();
        }
    }
    return out + '"';
}

// The text is put together by hand because the exact layout matters: QJsonDocument would indent by
// four spaces and leave > unescaped.
QByteArray statsJson(const Counters &counters)
{
    // Still a non-empty answer, so statsQuery() does not mistake a core without counters for one
    // that said nothing.
    if (counters.values().isEmpty())
        return "{}";
    QByteArray out = "{\n  \"stat\": [\n";
    bool first = true;
    for (auto it = counters.values().cbegin(); it != counters.values().cend(); ++it) {
        // The comma goes before each entry except the first, so none trails after the last.
        if (!first)
            out += ",\n";
        first = false;
        out += "    {\n      \"name\": " + goString(it.key());
        if (it.value() != 0)
            out += ",\n      \"value\": " + QByteArray::number(it.value());
        out += "\n    }";
    }
    return out + "\n  ]\n}";
}

std::optional<QHostAddress> loopbackDestination(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(host) || !address.isLoopback())
        return std::nullopt;
    return address;
}

// Copies bytes both ways between a client and its upstream and counts them.
class Relay : public QObject {
public:
    // Takes over both sockets by making them children, so they are destroyed with the relay.
    // counters is kept by reference and must outlive it. Bytes that arrived before these
    // connections were made are not announced again, so start() has to follow construction.
    Relay(QTcpSocket *client, QTcpSocket *upstream, Counters &counters, QString inboundTag, QString outboundTag)
        : m_client(client),
          m_upstream(upstream),
          m_counters(counters),
          m_inbound(std::move(inboundTag)),
          m_outbound(std::move(outboundTag))
    {
        client->setParent(this);
        upstream->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this] { pump(m_client, m_upstream, QStringLiteral("uplink")); });
        connect(upstream, &QTcpSocket::readyRead, this,
                [this] { pump(m_upstream, m_client, QStringLiteral("downlink")); });
        connect(client, &QTcpSocket::disconnected, this, [this] { closeBoth(); });
        connect(upstream, &QTcpSocket::disconnected, this, [this] { closeBoth(); });
    }

    // For bytes already taken out of a socket, such as a request that ProxyConnection has read or
    // rewritten. The proxy's own handshake replies are written without this method and so are not
    // counted.
    void send(const QByteArray &bytes, bool toUpstream)
    {
        if (bytes.isEmpty())
            return;
        (toUpstream ? m_upstream : m_client)->write(bytes);
        count(toUpstream ? QStringLiteral("uplink") : QStringLiteral("downlink"), bytes.size());
    }

    // Moves what was waiting before the relay existed. ProxyConnection leaves client bytes unread
    // while the upstream connects, and no further readyRead might come for them.
    void start()
    {
        pump(m_client, m_upstream, QStringLiteral("uplink"));
        pump(m_upstream, m_client, QStringLiteral("downlink"));
    }

private:
    void pump(QTcpSocket *from, QTcpSocket *to, const QString &direction)
    {
        const QByteArray bytes = from->readAll();
        if (bytes.isEmpty())
            return;
        // write() only queues the bytes, so they are counted when handed on, not when delivered.
        to->write(bytes);
        count(direction, bytes.size());
    }
    // The same bytes are booked on both tags: 100 bytes from the client add 100 to the inbound's
    // uplink and 100 to the outbound's uplink.
    void count(const QString &direction, qint64 bytes)
    {
        m_counters.add(QStringLiteral("inbound"), m_inbound, direction, bytes);
        m_counters.add(QStringLiteral("outbound"), m_outbound, direction, bytes);
    }
    // The end of either side ends both. Bytes that have already arrived are passed on first,
    // because nothing can be written to a socket once it has been told to disconnect.
    void closeBoth()
    {
        if (m_closing)
            return;
        // Set before the disconnects below, since each of them can emit disconnected at once and
        // enter this method again.
        m_closing = true;
        pump(m_client, m_upstream, QStringLiteral("uplink"));
        pump(m_upstream, m_client, QStringLiteral("downlink"));
        m_client->disconnectFromHost();
        m_upstream->disconnectFromHost();
        // Deferred because this runs inside a signal of a socket that the relay owns.
        deleteLater();
    }

    QTcpSocket *m_client;
    QTcpSocket *m_upstream;
    Counters &m_counters;
    QString m_inbound;
    QString m_outbound;
    bool m_closing = false;
};

// Reads one client's handshake, then hands the connection to a Relay.
class ProxyConnection : public QObject {
public:
    enum class Kind { http, socks };

    // Lives as long as its client: the socket becomes a child, and its disconnected signal deletes
    // this object. Whoever creates one therefore need not keep the pointer. After a successful
    // handshake, connectUpstream() undoes both connections and gives the socket to a Relay.
    ProxyConnection(Kind kind, QTcpSocket *client, Counters &counters, QString inboundTag, QString outboundTag)
        : m_kind(kind),
          m_client(client),
          m_counters(counters),
          m_inbound(std::move(inboundTag)),
          m_outbound(std::move(outboundTag))
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, &ProxyConnection::onReadable);
        connect(client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void onReadable()
    {
        if (m_upstream)
            return;  // waiting for the upstream connection; bytes stay buffered
        // A handshake can arrive in pieces, so the bytes are collected and the reader tries again
        // from the front of the buffer on each arrival, returning while too little is there.
        m_buffer += m_client->readAll();
        if (m_kind == Kind::http)
            readHttp();
        else
            readSocks();
    }

    // The queued reply is sent before the socket closes, and the disconnected signal then deletes
    // this object. An empty reply just closes the connection.
    void fail(const QByteArray &reply)
    {
        m_client->write(reply);
        m_client->disconnectFromHost();
    }

    // Serves two forms of request: CONNECT opens a tunnel, and a request with a full http URL is
    // rewritten to carry only the path and sent on. Only the first head of a connection is read
    // here; what follows it is relayed unchanged.
    void readHttp()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxRequestHead)
                fail("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n");
            return;
        }
        // Splitting at \n leaves a \r at the end of the lines, which the trimmed() calls below
        // remove.
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        // Bytes behind the four-byte end of the head, such as a request body, which must reach the
        // upstream as well.
        const QByteArray rest = m_buffer.mid(end + 4);
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3)
            return fail("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        const QByteArray method = requestLine[0];
        if (method == "CONNECT") {
            const QByteArray target = requestLine[1];
            // The last colon is the one before the port, so [::1]:443 splits into [::1] and 443.
            // The brackets are then removed because QHostAddress parses the bare address.
            const qsizetype colon = target.lastIndexOf(':');
            QString host = QString::fromLatin1(target.left(colon));
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            // A missing colon gives port 0, and so does toUShort() for text that is no number or
            // exceeds 65535. connectUpstream() refuses port 0, which covers these cases together.
            return connectUpstream(host, colon < 0 ? 0 : target.mid(colon + 1).toUShort(),
                                   "HTTP/1.1 200 Connection established\r\n\r\n", rest);
        }
        const QUrl url(QString::fromLatin1(requestLine[1]));
        if (!url.isValid() || url.scheme() != QLatin1String("http"))
            return fail("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        QByteArray head =
            method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (url.path().isEmpty())
            head.insert(method.size() + 1, '/');
        head += ' ' + requestLine[2] + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Headers such as Proxy-Connection and Proxy-Authorization are addressed to the proxy,
            // so they are not passed to the server behind it.
            if (!lines[i].trimmed().toLower().startsWith("proxy-"))
                head += lines[i].trimmed() + "\r\n";
        }
        head += "\r\n";
        // The port is 80 unless the URL names one. The client gets no reply from the proxy itself,
        // since the upstream's response is the answer. The rewritten head is what counts as
        // uplink.
        connectUpstream(url.host(), quint16(url.port(80)), QByteArray(), head + rest);
    }

    // SOCKS5 in two steps, the greeting and then the request, with m_greeted telling which one is
    // due. When a client sends both at once, one call handles them, because the code runs on after
    // the greeting.
    void readSocks()
    {
        if (!m_greeted) {
            // The greeting is a version byte, a count and that many method bytes: 05 01 00 is
            // complete at three bytes.
            if (m_buffer.size() < 2 || m_buffer.size() < 2 + quint8(m_buffer[1]))
                return;
            if (m_buffer[0] != 5)
                return fail(QByteArray());
            m_buffer.remove(0, 2 + quint8(m_buffer[1]));
            m_greeted = true;
            // Chooses "no authentication" without looking at the methods offered. The explicit
            // length keeps the zero byte, which would end a C string.
            m_client->write(QByteArray("\x05\x00", 2));
        }
        // Five bytes reach the address type at index 3 and, for a host name, its length at index
        // 4.
        if (m_buffer.size() < 5)
            return;
        // A failure reply has the same ten bytes as a success, with a zero IPv4 address and port;
        // only the code at index 1 differs.
        const auto failure = [](char code) -> QByteArray {
            QByteArray reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
            reply[1] = code;
            return reply;
        };
        if (m_buffer[0] != 5)
            return fail(failure(1));
        if (m_buffer[1] != 1)
            return fail(failure(7));  // only CONNECT
        const quint8 type = quint8(m_buffer[3]);
        // Offset of the port, right behind the address: 8 for IPv4, 20 for IPv6. For the name
        // localhost, the length 9 at index 4 gives 5 + 9 = 14.
        qsizetype addressEnd = 0;
        QString host;
        if (type == 1) {
            addressEnd = 4 + 4;
        } else if (type == 3) {
            addressEnd = 5 + quint8(m_buffer[4]);
        } else if (type == 4) {
            addressEnd = 4 + 16;
        } else {
            return fail(failure(8));
        }
        // The two port bytes may still be on their way. Nothing of the request has been removed
        // from the buffer, so the next call parses it again from the start.
        if (m_buffer.size() < addressEnd + 2)
            return;
        if (type == 1)
            host = QHostAddress(qFromBigEndian<quint32>(m_buffer.constData() + 4)).toString();
        else if (type == 3)
            host = QString::fromLatin1(m_buffer.mid(5, addressEnd - 5));
        else
            host = QHostAddress(reinterpret_cast<const quint8 *>(m_buffer.constData() + 4)).toString();
        // The port is in network byte order: 01 BB is 443.
        const quint16 port = qFromBigEndian<quint16>(m_buffer.constData() + addressEnd);
        const QByteArray rest = m_buffer.mid(addressEnd + 2);
        connectUpstream(host, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), rest);
    }

    // Last step of both handshakes. clientReply is held back until the upstream connection stands,
    // so a client is told of success only when there is one. upstreamBytes are then the first
    // bytes the upstream gets.
    void connectUpstream(const QString &host, quint16 port, const QByteArray &clientReply,
                         const QByteArray &upstreamBytes)
    {
        const bool socks = m_kind == Kind::socks;
        const auto destination = loopbackDestination(host);
        if (!destination || port == 0) {
            logLine(QStringLiteral("[Warning] stand-in core: refused %1:%2 (only loopback destinations are forwarded)")
                        .arg(host)
                        .arg(port));
            return fail(socks ? QByteArray("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10)
                              : QByteArray("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"));
        }
        // From here on onReadable() leaves new client bytes in the socket, where Relay::start()
        // picks them up.
        m_upstream = new QTcpSocket(this);
        connect(m_upstream, &QTcpSocket::connected, this, [=, this] {
            // Both sockets are detached from this object first; otherwise a later disconnect or
            // error would still run its handlers. The Relay then becomes their parent, so the
            // deleteLater() below does not take them along.
            disconnect(m_client, nullptr, this, nullptr);
            disconnect(m_upstream, nullptr, this, nullptr);
            auto *relay = new Relay(m_client, m_upstream, m_counters, m_inbound, m_outbound);
            // Without a parent the relay lives on after this object and deletes itself in
            // closeBoth().
            relay->setParent(nullptr);
            // Has to come before start(), which may already pass upstream bytes to the client;
            // those must not overtake the handshake reply.
            m_client->write(clientReply);
            relay->send(upstreamBytes, true);
            relay->start();
            deleteLater();
        });
        // Only a failed connection attempt gets here. After success this handler is disconnected,
        // so a 502 cannot end up in the middle of relayed data.
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [=, this] {
            fail(socks ? QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)
                       : QByteArray("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n"));
        });
        m_upstream->connectToHost(*destination, port);
    }

    Kind m_kind;
    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    Counters &m_counters;
    QString m_inbound;
    QString m_outbound;
    QByteArray m_buffer;
    bool m_greeted = false;
};

#ifdef Q_OS_UNIX
// Carries the signal into the event loop: onTerminate() writes to the second socket and
// handleTerminate() watches the first. The value -1 means that no pair was opened.
int terminatePipe[2] = {-1, -1};
// A signal handler may call only async-signal-safe functions. write() is one, while Qt's calls and
// stdio are not, so the log line and the exit happen later in the event loop.
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminatePipe[1], &byte, 1);
}
#endif

// Set up before anything else, so a terminate that comes early is not lost.
void catchTerminate()
{
#ifdef Q_OS_UNIX
    // Returning here leaves terminatePipe at -1, so handleTerminate() installs nothing either.
    if (env("PELQ_FAKE_CORE_IGNORE_TERM") == "1") {
        std::signal(SIGTERM, SIG_IGN);
        return;
    }
    // The handler is installed only when the pair exists, as it would otherwise write to
    // descriptor -1. If socketpair() fails, SIGTERM keeps its default effect and ends the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, terminatePipe) == 0)
        std::signal(SIGTERM, onTerminate);
#endif
}

void handleTerminate(QCoreApplication &app)
{
#ifdef Q_OS_UNIX
    if (terminatePipe[0] < 0)
        return;
    // A byte written before this point is still waiting in the socket, so an early signal is acted
    // on as soon as the event loop runs.
    auto *notifier = new QSocketNotifier(terminatePipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        logLine(QStringLiteral("stand-in core: terminated"));
        app.exit(0);
    });
#else
    Q_UNUSED(app);
#endif
}

QHostAddress listenAddress(const QJsonObject &inbound)
{
    QHostAddress address;
    if (address.setAddress(inbound.value(QLatin1String("listen")).toString()) && address.isLoopback())
        return address;
    return QHostAddress(QHostAddress::LocalHost);
}

// What the core's configuration loader says about one outbound; empty when it is accepted.
QString outboundProblem(const QJsonObject &outbound)
{
    static const QStringList kKnown = {
        QStringLiteral("vless"), QStringLiteral("vmess"),     QStringLiteral("trojan"),   QStringLiteral("shadowsocks"),
        QStringLiteral("socks"), QStringLiteral("http"),      QStringLiteral("freedom"),  QStringLiteral("blackhole"),
        QStringLiteral("dns"),   QStringLiteral("wireguard"), QStringLiteral("loopback"),
    };
    const QString protocol = outbound.value(QLatin1String("protocol")).toString();
    if (!kKnown.contains(protocol))
        return QStringLiteral("unknown config id: ") + protocol;
    const QJsonObject settings = outbound.value(QLatin1String("settings")).toObject();
    // vless and vmess list their servers under vnext, with a users array; trojan and shadowsocks
    // list them under servers, with a password. The other known protocols skip these checks and go
    // on to the transport.
    const bool users = protocol == QLatin1String("vless") || protocol == QLatin1String("vmess");
    const bool servers = protocol == QLatin1String("trojan") || protocol == QLatin1String("shadowsocks");
    if (users || servers) {
        const QJsonArray list = settings.value(QLatin1String(users ? "vnext" : "servers")).toArray();
        // A missing key reads as an empty array. Flat settings with the address directly inside
        // have no vnext, so they end here with "0 vless server configured".
        if (list.isEmpty())
            return QStringLiteral("0 %1 server configured").arg(protocol);
        for (const QJsonValue &value : list) {
            const QJsonObject server = value.toObject();
            // toInt() gives 0 for a missing port and also for one written as a string, and the
            // range check below refuses both.
            const int port = server.value(QLatin1String("port")).toInt();
            if (server.value(QLatin1String("address")).toString().isEmpty() || port < 1 || port > 65535)
                return QStringLiteral("%1 server without address or port").arg(protocol);
            if (users) {
                const QJsonArray userList = server.value(QLatin1String("users")).toArray();
                // Only the first user of a server is looked at, here and in the encryption check.
                if (userList.isEmpty() || userList.first().toObject().value(QLatin1String("id")).toString().isEmpty())
                    return QStringLiteral("%1: no user id").arg(protocol);
                // The value must be written out, so a VLESS user without the member is refused
                // too. vmess has no such rule here.
                if (protocol == QLatin1String("vless")
                    && userList.first().toObject().value(QLatin1String("encryption")).toString()
                           != QLatin1String("none"))
                    return QStringLiteral("VLESS users: please add/set \"encryption\":\"none\" for every user");
            } else if (server.value(QLatin1String("password")).toString().isEmpty()) {
                // Tested before the cipher, so a Shadowsocks server lacking both is reported for
                // its password.
                return QStringLiteral("%1: password is not specified").arg(protocol);
            } else if (servers && protocol == QLatin1String("shadowsocks")
                       && server.value(QLatin1String("method")).toString().isEmpty()) {
                return QStringLiteral("shadowsocks: unknown cipher method");
            }
        }
    }
    // An outbound without streamSettings passes: the network and security read from the empty
    // object are empty, and both checks below accept that.
    const QJsonObject stream = outbound.value(QLatin1String("streamSettings")).toObject();
    static const QStringList kNetworks = {
        QString(),
        QStringLiteral("tcp"),
        QStringLiteral("raw"),
        QStringLiteral("ws"),
        QStringLiteral("grpc"),
        QStringLiteral("http"),
        QStringLiteral("httpupgrade"),
        QStringLiteral("xhttp"),
        QStringLiteral("splithttp"),
        QStringLiteral("kcp"),
        QStringLiteral("quic"),
    };
    const QString network = stream.value(QLatin1String("network")).toString();
    if (!kNetworks.contains(network))
        return QStringLiteral("unknown transport protocol: ") + network;
    const QString security = stream.value(QLatin1String("security")).toString();
    if (security == QLatin1String("reality")
        && stream.value(QLatin1String("realitySettings"))
               .toObject()
               .value(QLatin1String("publicKey"))
               .toString()
               .isEmpty())
        return QStringLiteral("REALITY: empty \"password\"");
    if (!security.isEmpty() && security != QLatin1String("none") && security != QLatin1String("tls")
        && security != QLatin1String("reality"))
        return QStringLiteral("unknown security type: ") + security;
    return {};
}

// Works in a fixed order: the scripted rejection, reading and checking the configuration, the
// terminate handling, the listeners, the start-up text and then the event loop. A refused
// configuration returns 1 before a single port is opened.
int run(QCoreApplication &app, const QString &configPath)
{
    if (const QByteArray reason = env("PELQ_FAKE_CORE_REJECT"); !reason.isEmpty()) {
        logLine(QStringLiteral("Failed to start: main: failed to load config files: [%1] > %2")
                    .arg(configPath, QString::fromUtf8(reason)));
        return 1;
    }
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Failed to start: main: failed to read config: %1").arg(file.errorString()));
        return 1;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        logLine(QStringLiteral("Failed to start: main: failed to load config files: [%1] > %2")
                    .arg(configPath, error.errorString()));
        return 1;
    }
    const QJsonObject config = document.object();
    for (const QJsonValue &outbound : config.value(QLatin1String("outbounds")).toArray()) {
        if (const QString problem = outboundProblem(outbound.toObject()); !problem.isEmpty()) {
            logLine(QStringLiteral("Failed to start: main: failed to load config files: [%1] > infra/conf: %2")
                        .arg(configPath, problem));
            return 1;
        }
    }
    handleTerminate(app);

    // Static, so the lambdas below use it without capturing it, and it outlives the connections
    // and relays that hold references to it.
    static Counters counters;
    // All relayed traffic is booked on this one outbound: "proxy" when the configuration has that
    // tag anywhere in its list, otherwise "direct".
    QString outboundTag = QStringLiteral("direct");
    for (const QJsonValue &outbound : config.value(QLatin1String("outbounds")).toArray()) {
        const QString tag = outbound.toObject().value(QLatin1String("tag")).toString();
        if (tag.isEmpty())
            continue;
        counters.declare(QStringLiteral("outbound"), tag);
        if (tag == QLatin1String("proxy"))
            outboundTag = tag;
    }
    const QString apiTag = config.value(QLatin1String("api")).toObject().value(QLatin1String("tag")).toString();

    QStringList opened;
    for (const QJsonValue &value : config.value(QLatin1String("inbounds")).toArray()) {
        const QJsonObject inbound = value.toObject();
        const QString tag = inbound.value(QLatin1String("tag")).toString();
        const QString protocol = inbound.value(QLatin1String("protocol")).toString();
        // Without the test for an empty apiTag, an untagged dokodemo-door inbound would match a
        // configuration that has no api section, since both tags would be empty.
        const bool isApi = protocol == QLatin1String("dokodemo-door") && !apiTag.isEmpty() && tag == apiTag;
        const bool isProxy = protocol == QLatin1String("http") || protocol == QLatin1String("socks");
        if (!isApi && !isProxy) {
            logLine(QStringLiteral("[Warning] stand-in core: inbound \"%1\" (%2) is not served").arg(tag, protocol));
            continue;
        }
        auto *server = new QTcpServer(&app);
        const QHostAddress address = listenAddress(inbound);
        const int port = inbound.value(QLatin1String("port")).toInt();
        // One address that cannot be opened fails the whole start, even when earlier inbounds are
        // already listening.
        if (!server->listen(address, quint16(port))) {
            logLine(QStringLiteral("Failed to start: app/proxyman/inbound: failed to listen TCP on %1:%2 > %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(server->errorString()));
            return 1;
        }
        if (isApi) {
            // Connecting is the whole query: the client sends nothing, gets the current counters
            // at once, and the close tells statsQuery() that the answer is complete.
            QObject::connect(server, &QTcpServer::newConnection, server, [server] {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    socket->write(statsJson(counters));
                    socket->disconnectFromHost();
                }
            });
        } else {
            // Only the proxy inbounds are declared, so the api inbound does not show up in its own
            // statistics.
            counters.declare(QStringLiteral("inbound"), tag);
            const auto kind =
                protocol == QLatin1String("http") ? ProxyConnection::Kind::http : ProxyConnection::Kind::socks;
            QObject::connect(server, &QTcpServer::newConnection, server, [server, kind, tag, outboundTag] {
                // One signal can stand for several waiting connections, so they are taken until
                // none is left.
                while (QTcpSocket *socket = server->nextPendingConnection())
                    new ProxyConnection(kind, socket, counters, tag, outboundTag);
            });
        }
        opened.append(QStringLiteral("%1 %2:%3").arg(tag, address.toString()).arg(port));
    }

    const QByteArray scriptedOut = env("PELQ_FAKE_CORE_STDOUT");
    const QByteArray scriptedErr = env("PELQ_FAKE_CORE_STDERR");
    // Printed after the listeners are open, so whoever waits for this line can connect right away.
    // Either scripted text suppresses it.
    if (scriptedOut.isEmpty() && scriptedErr.isEmpty())
        logLine(QStringLiteral("[Warning] core: stand-in core started (%1)").arg(opened.join(QStringLiteral(", "))));
    writeOut(stdout, scriptedOut);
    writeOut(stderr, scriptedErr);

    if (const QByteArray after = env("PELQ_FAKE_CORE_EXIT_AFTER_MS"); !after.isEmpty()) {
        bool ok = false;
        const int code = env("PELQ_FAKE_CORE_EXIT_CODE").toInt(&ok);
        // A code that is missing or no number becomes 1, while "0" is a valid number and gives a
        // clean exit code. The delay starts to run here, just before the event loop.
        QTimer::singleShot(after.toInt(), &app, [&app, code = ok ? code : 1] {
            logLine(QStringLiteral("stand-in core: exiting by itself"));
            app.exit(code);
        });
    }
    return app.exec();
}

int statsQuery(const QStringList &arguments)
{
    // The three overrides apply in this order: an exit code ends the call without waiting or
    // printing, while a delay also holds back the scripted output or the real query.
    if (const QByteArray code = env("PELQ_FAKE_CORE_STATSQUERY_EXIT"); !code.isEmpty())
        return code.toInt();
    if (const QByteArray delay = env("PELQ_FAKE_CORE_STATSQUERY_DELAY_MS"); !delay.isEmpty())
        QThread::msleep(delay.toULong());
    if (const QByteArray output = env("PELQ_FAKE_CORE_STATSQUERY_OUTPUT"); !output.isEmpty()) {
        writeOut(stdout, output + '\n');
        return 0;
    }
    QString server = QStringLiteral("127.0.0.1:8080");
    for (const QString &argument : arguments) {
        // The prefix is 9 characters long. If the option is given more than once, the last one
        // counts.
        if (argument.startsWith(QLatin1String("--server=")))
            server = argument.mid(9);
    }
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    QTcpSocket socket;
    socket.connectToHost(server.left(colon), server.mid(colon + 1).toUShort());
    // No event loop runs in this mode, so the socket is driven by blocking waits of up to two
    // seconds.
    if (!socket.waitForConnected(2000)) {
        writeOut(stderr, QStringLiteral("failed to dial %1: %2\n").arg(server, socket.errorString()).toUtf8());
        return 1;
    }
    QByteArray answer;
    // Reads until the server closes or stays quiet for two seconds. The read after the loop picks
    // up bytes that arrived together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(2000))
        answer += socket.readAll();
    answer += socket.readAll();
    if (answer.isEmpty()) {
        writeOut(stderr, QByteArrayLiteral("empty answer from the stats service\n"));
        return 1;
    }
    writeOut(stdout, answer + '\n');
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Comes before QCoreApplication is built, as a SIGTERM during its construction would otherwise
    // end the process by default. Only the first argument is checked here; the full command line
    // is matched below.
    if (argc > 1 && (qstrcmp(argv[1], "run") == 0 || qstrcmp(argv[1], "-config") == 0))
        catchTerminate();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 3 && arguments[0] == QLatin1String("run") && arguments[1] == QLatin1String("-c"))
        return run(app, arguments[2]);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("-config"))
        return run(app, arguments[1]);
    if (arguments.size() == 1
        && (arguments[0] == QLatin1String("-version") || arguments[0] == QLatin1String("version"))) {
        // Tests whether the variable is set, not whether it is empty, so an empty value prints an
        // empty line instead of the default version.
        const QByteArray line = qEnvironmentVariableIsSet("PELQ_FAKE_CORE_VERSION_LINE")
                                    ? qgetenv("PELQ_FAKE_CORE_VERSION_LINE")
                                    : QByteArrayLiteral("Xray 25.1.30 (stand-in)");
        writeOut(stdout, line + '\n');
        return 0;
    }
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("api") && arguments[1] == QLatin1String("statsquery"))
        return statsQuery(arguments.mid(2));
    // An unknown command line ends with 2, which keeps it apart from the 1 that run() and
    // statsQuery() return for their own failures.
    writeOut(stderr, QByteArrayLiteral(
                         "usage: -version | run -c CONFIG | -config CONFIG | api statsquery --server=HOST:PORT\n"));
    return 2;
}
