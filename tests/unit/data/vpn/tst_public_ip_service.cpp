// PublicIpService against a real HTTPS endpoint on 127.0.0.1 whose throw-away CA the client
// trusts through its injected TLS configuration.
#include "core/utils/blocking_wait.h"
#include "data/vpn/public_ip_service.h"
#include "local_http_server.h"
#include "test_tls.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

// Checks how public-IP answers are parsed and how a lookup moves through its list of endpoints.
// Parsing is tested directly on the static functions; the other tests call fetch() against local
// servers and use the request counts to see which endpoint was asked. A failed lookup is an empty
// result and not an exception, so failure cases compare with Result(). The shared options derive
// both timeouts from one step value: the connect timeout is the smaller of 6 s and the step, so 8
// s gives 6 s and 8 s, while 300 ms gives 300 ms for both.
PublicIpService::Options options(std::chrono::milliseconds step = 8s)
{
    PublicIpService::Options result;
    result.ssl = test::TestTls::shared().clientConfiguration();
    result.connectTimeout = std::min<std::chrono::milliseconds>(6s, step);
    result.stepTimeout = step;
    return result;
}

using Result = std::optional<PublicIpResult>;

}  // namespace

class TestPublicIpService : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<bool>("geo");
        QTest::addColumn<QString>("body");
        QTest::addColumn<Result>("expected");
        // Without a second argument the country is nullopt, which differs from an empty string: a
        // parser that filled in "" would fail those rows.
        const auto result = [](const char *ip, std::optional<QString> country = std::nullopt) {
            return Result(PublicIpResult{QString::fromUtf8(ip), country});
        };
        QTest::newRow("geo") << true << QStringLiteral(R"({"ip":"1.2.3.4","success":true,"country":"Германия"})")
                             << result("1.2.3.4", QStringLiteral("Германия"));
        // A missing "success" is accepted and an explicit false is not; the next row shows the
        // other half of that rule.
        QTest::newRow("geo without success or country")
            << true << QStringLiteral(R"({"ip":"1.2.3.4"})") << result("1.2.3.4");
        QTest::newRow("geo success false") << true << QStringLiteral(R"({"ip":"1.2.3.4","success":false})") << Result();
        QTest::newRow("geo country null") << true << QStringLiteral(R"({"ip":"::1","country":null})") << result("::1");
        QTest::newRow("geo without ip") << true << QStringLiteral(R"({"success":true,"country":"X"})") << Result();
        // A number is refused, not turned into text.
        QTest::newRow("geo ip a number") << true << QStringLiteral(R"({"ip":1234})") << Result();
        QTest::newRow("geo a list") << true << QStringLiteral(R"([{"ip":"1.2.3.4"}])") << Result();
        // The echo format yields the address alone, even where the body also names a country.
        QTest::newRow("echo") << false << QStringLiteral(R"({"ip":"5.6.7.8","country":"ignored"})")
                              << result("5.6.7.8");
        QTest::newRow("echo not json") << false << QStringLiteral("5.6.7.8") << Result();
        QTest::newRow("echo empty") << false << QString() << Result();
    }
    void parse()
    {
        QFETCH(bool, geo);
        QFETCH(QString, body);
        QFETCH(Result, expected);
        QCOMPARE(geo ? PublicIpService::parseGeo(body) : PublicIpService::parseEcho(body), expected);
    }

    // Endpoint 1 fails in some way, endpoint 2 answers: the lookup falls through to it.
    void fallsThroughToTheSecondEndpoint_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"ip":"9.9.9.9"})");
        QTest::newRow("moved") << 301 << QByteArray(R"({"ip":"9.9.9.9"})");
        QTest::newRow("server error") << 500 << QByteArray(R"({"ip":"9.9.9.9"})");
        // \xC3 opens a two-byte sequence and \x28 cannot continue it. The address before it is
        // readable, yet the whole body has to be refused.
        QTest::newRow("malformed utf-8") << 200 << QByteArray("{\"ip\":\"9.9.9.9\",\"country\":\"\xC3\x28\"}");
    }
    void fallsThroughToTheSecondEndpoint()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const auto first = test::LocalHttpServer::httpsAnswering(body, status);
        const auto second = test::LocalHttpServer::httpsAnswering(R"({"ip":"5.6.7.8"})");
        // The list order is the order of asking. The second URL has a query, so the test also
        // shows that path and query reach the server unchanged.
        PublicIpService service({PublicIpService::geoEndpoint(first->url()),
                                 PublicIpService::echoEndpoint(second->url(QStringLiteral("/?format=json")))},
                                options());
        QCOMPARE(blockingWait(service.fetch(std::nullopt)),
                 Result(PublicIpResult{QStringLiteral("5.6.7.8"), std::nullopt}));
        QCOMPARE(first->requests().size(), 1);  // a redirect is not followed
        QCOMPARE(second->requests().size(), 1);
        QCOMPARE(second->requests().first().method, "GET");
        QCOMPARE(second->requests().first().target, "/?format=json");
    }

    void firstEndpointAnswers()
    {
        const auto first =
            test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        const auto second = test::LocalHttpServer::httpsAnswering(R"({"ip":"5.6.7.8"})");
        PublicIpService service(
            {PublicIpService::geoEndpoint(first->url()), PublicIpService::echoEndpoint(second->url())}, options());
        QCOMPARE(blockingWait(service.fetch(std::nullopt)),
                 Result(PublicIpResult{QStringLiteral("203.0.113.7"), QStringLiteral("Germany")}));
        QVERIFY(second->requests().isEmpty());
        // value(0) gives a default request when the list is empty, so a missing request fails the
        // comparison instead of reading out of range.
        QCOMPARE(first->requests().value(0).header("User-Agent"), "PELQ-VPN/1.0");
        // A fresh client per try: the second lookup opens its own connection.
        blockingWait(service.fetch(std::nullopt));
        QCOMPARE(first->requests().size(), 2);
    }

    // Certificates are verified: one from an authority the client does not trust fails.
    void untrustedCertificateFails()
    {
        // The body is a valid answer, so the certificate is what makes this lookup fail.
        const auto endpoint = test::LocalHttpServer::httpsAnswering(R"({"ip":"1.1.1.1"})");
        PublicIpService::Options untrusting = options();
        // The default configuration does not contain the test authority.
        untrusting.ssl = QSslConfiguration::defaultConfiguration();
        PublicIpService service({PublicIpService::geoEndpoint(endpoint->url())}, untrusting);
        QCOMPARE(blockingWait(service.fetch(std::nullopt)), Result());
        // The TLS handshake fails before any HTTP is sent, so the server records no request.
        QVERIFY(endpoint->requests().isEmpty());
    }

    // With a port the request goes to the local proxy only: with none listening there, the
    // endpoint (which direct requests reach) is never asked.
    void portRoutesThroughTheLocalProxy()
    {
        const auto endpoint = test::LocalHttpServer::httpsAnswering(R"({"ip":"1.1.1.1"})");
        QTcpServer closed;
        // Port 0 lets the system choose a free port; closing the server again leaves a port number
        // that nothing listens on.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const int port = closed.serverPort();
        closed.close();
        PublicIpService service({PublicIpService::geoEndpoint(endpoint->url())}, options());
        QCOMPARE(blockingWait(service.fetch(port)), Result());
        QVERIFY(endpoint->requests().isEmpty());
    }

    void silentServerTimesOut()
    {
        QTcpServer silent;  // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // The TCP connection itself succeeds, so the lookup hangs in the TLS handshake until the
        // 300 ms limit ends it.
        PublicIpService service(
            {PublicIpService::geoEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort())))},
            options(300ms));
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(blockingWait(service.fetch(std::nullopt)), Result());
        // 2 s leaves room for a slow machine but stays below the default 6 s and 8 s, so passing
        // shows that the given timeouts were used.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestPublicIpService)
#include "tst_public_ip_service.moc"
