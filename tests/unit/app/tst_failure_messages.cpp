// Every failure a user can meet on the way to a connection says what went wrong: the config
// step of a connect over bad servers, the subscription fetch over bad panels, and a failure
// raised without words of its own. (A server's own Xray profile is handed to the core as it
// is; the core's refusal reaches the user with its last log line.)
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/http_request.h"
#include "data/servers/server_geo_service.h"
#include "data/subscription/subscription_repository.h"
#include "data/vpn/engines/xray_engine.h"
#include "local_http_server.h"
#include "memory_secure_store.h"
#include "test_tls.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

QString vmess(const QByteArray &payloadJson)
{
    return QStringLiteral("vmess://") + QString::fromLatin1(payloadJson.toBase64());
}

// The message after "Kind: ", which is what must never be empty.
void checkReadable(const QString &text)
{
    // The first separator counts, so a message may contain further colons. In "Bad state: x" it is
    // found at 9 and the message starts at 11.
    const qsizetype separator = text.indexOf(QStringLiteral(": "));
    // Rejects a text without a separator (-1) and one with nothing before it (0). A failed check
    // leaves just this helper, but the running test is already marked as failed.
    QVERIFY2(separator > 0, qPrintable(text));
    QVERIFY2(!text.mid(separator + 2).trimmed().isEmpty(), qPrintable(text));
}

}  // namespace

// The first two tests pass by catching: the operation has to throw, and the text of that exception
// must be readable. Coming out of the try block normally is the failure. The third checks texts
// that were built from empty messages.
class TestFailureMessages : public QObject {
    Q_OBJECT
private slots:
    void connectOverABadServer_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("xrayProfile");
        QTest::addRow("vmess without a user id") << vmess(R"({"add":"h.example","port":443})") << QString();
        // A key with an empty value is a separate case from a missing key, as in the row above,
        // and must be refused too.
        QTest::addRow("vmess with an empty user id") << vmess(R"({"add":"h.example","port":443,"id":""})") << QString();
        QTest::addRow("vmess without an address")
            << vmess(R"({"port":443,"id":"11111111-2222-3333-4444-555555555555"})") << QString();
        // The exclamation mark is outside the base64 alphabet, so there is no payload to decode.
        QTest::addRow("vmess payload not base64") << QStringLiteral("vmess://!!!") << QString();
        // Valid base64 and valid JSON, but a list where an object with named fields is needed.
        QTest::addRow("vmess payload a JSON list") << vmess("[1,2]") << QString();
        QTest::addRow("vmess empty payload") << QStringLiteral("vmess://") << QString();
        QTest::addRow("vless without a user id") << QStringLiteral("vless://@h.example:443") << QString();
        QTest::addRow("vless without a host")
            << QStringLiteral("vless://11111111-2222-3333-4444-555555555555@:443") << QString();
        // The bracket opens an IPv6 host and is never closed, so no host and port can be read from
        // it.
        QTest::addRow("trojan not a URL") << QStringLiteral("trojan://a b@[h:443") << QString();
        QTest::addRow("ss without a method") << QStringLiteral("ss://@h.example:443") << QString();
        QTest::addRow("unknown protocol") << QStringLiteral("hysteria2://x@h.example:443") << QString();
        QTest::addRow("not a link") << QStringLiteral("just text") << QString();
        QTest::addRow("sing-box profile") << QStringLiteral("singbox-profile://x") << QString();
    }
    void connectOverABadServer()
    {
        QFETCH(QString, link);
        QFETCH(QString, xrayProfile);
        VpnServer server;
        server.id = QStringLiteral("bad");
        server.name = QStringLiteral("bad");
        server.shareUri = link;
        if (!xrayProfile.isEmpty())
            server.xrayProfileJson = xrayProfile;
        QTemporaryDir workDir;
        XrayEngine engine;
        try {
            // Just the config step is called, with default settings and core info, so the refusal
            // has to come from the server's own data.
            blockingWait(engine.prepareConfig(server, AppSettings{}, CoreInfo{}, workDir.path()));
        } catch (...) {
            // Catching everything and passing the current exception on keeps the check independent
            // of the exception's type, so library exceptions are covered like the program's own.
            checkReadable(displayTextOf(std::current_exception()));
            return;
        }
        QFAIL("a configuration was written for a server the core cannot use");
    }

    // The rows carry a keyword, which the test turns into a server behaviour, a closed port or a
    // missing certificate authority.
    void fetchFromABadPanel_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addRow("refused") << QStringLiteral("refused");
        QTest::addRow("untrusted certificate") << QStringLiteral("untrusted");
        QTest::addRow("403 with an empty body") << QStringLiteral("403");
        QTest::addRow("500") << QStringLiteral("500");
        QTest::addRow("empty body") << QStringLiteral("empty");
        QTest::addRow("nothing readable") << QStringLiteral("garbage");
        QTest::addRow("hangs up") << QStringLiteral("hangup");
        QTest::addRow("not HTTP") << QStringLiteral("raw");
    }
    void fetchFromABadPanel()
    {
        QFETCH(QString, panel);
        test::LocalHttpServer server;
        server.useTls();
        QVERIFY(server.start());
        // The last branch answers 200 with an empty body. That is the "empty" case itself;
        // "refused" and "untrusted" fall there too, but their fetch is meant to fail before a
        // request is answered.
        server.setHandler([panel](const test::RecordedRequest &) {
            test::ScriptedResponse response;
            if (panel == u"403")
                response = test::ScriptedResponse::text(403, {});
            else if (panel == u"500")
                response = test::ScriptedResponse::text(500, "oops");
            else if (panel == u"garbage")
                response = test::ScriptedResponse::text(200, "\x01\x02 nothing here");
            else if (panel == u"hangup")
                response.hangUp = true;
            else if (panel == u"raw")
                response.raw = QByteArray("not http at all\r\n\r\n");
            else
                response = test::ScriptedResponse::text(200, {});
            return response;
        });
        QUrl url = server.url(QStringLiteral("/sub"));
        QTcpServer closed;
        if (panel == u"refused") {
            // Listening for a moment makes the system hand out a free port; once closed again, it
            // refuses the connection. The HTTPS server keeps running on its own port, unused in
            // this row.
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url.setPort(closed.serverPort());
            closed.close();
        }
        SubscriptionRepository::Options options;
        // For "untrusted" the options keep their default TLS setup, which has not been given the
        // test authority, so the handshake with the local server is what fails.
        if (panel != u"untrusted")
            options.sslConfiguration = test::TestTls::shared().clientConfiguration();
        // Puts a limit on the wait for a panel that sends nothing useful, so such a row cannot
        // stall the run.
        options.receiveTimeout = 5s;
        SubscriptionRepository repository(
            std::make_shared<test::MemorySecureStore>(),
            std::make_unique<ServerGeoService>(QUrl(QStringLiteral("http://127.0.0.1:9")), 1s), options);
        try {
            // Certificate, status, body and connection failures all have to surface here as
            // exceptions; a returned list, even an empty one, leads to the QFAIL below.
            blockingWait(repository.fetchAndCache(url.toString()));
        } catch (...) {
            checkReadable(displayTextOf(std::current_exception()));
            return;
        }
        QFAIL("a bad panel gave a server list");
    }

    // A platform or library failure that comes without words still reads as a sentence.
    void failuresWithoutWordsGetAMessage_data()
    {
        // The rows hold the finished display text, so the exceptions are built while the table is
        // filled and the test itself only reads strings.
        QTest::addColumn<QString>("text");
        QTest::addRow("format") << FormatException(QString()).displayText();
        // Blanks instead of an empty string: a message of spaces has to count as no message.
        QTest::addRow("state") << StateError(QStringLiteral("  ")).displayText();
        QTest::addRow("store") << StoreError(QString()).displayText();
        QTest::addRow("http") << HttpError(HttpError::Kind::unknown, QString()).displayText();
        QTest::addRow("file") << AppError(QStringLiteral("FileSystemException"), QString()).displayText();
        // Not one of the program's own error types, so the text has to come from displayTextOf()
        // with an empty what().
        QTest::addRow("plain exception") << displayTextOf(std::make_exception_ptr(std::runtime_error("")));
    }
    void failuresWithoutWordsGetAMessage()
    {
        QFETCH(QString, text);
        // A text without a kind in front is accepted as long as it is not blank; one with a kind
        // must also have words after the separator, so a bare "Kind: " fails.
        if (!text.contains(QStringLiteral(": ")))
            QVERIFY2(!text.trimmed().isEmpty(), "empty text");
        else
            checkReadable(text);
    }
};

// The local server and the fetch need an event loop but no window, so the tests also run without a
// display.
QTEST_GUILESS_MAIN(TestFailureMessages)
#include "tst_failure_messages.moc"
