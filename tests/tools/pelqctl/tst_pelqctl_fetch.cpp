// pelqctl fetch and cache against a local HTTPS panel and geo service, with the real secure
// store: the throw-away keyring of scripts/with-test-services.sh, else the file fallback in a
// temporary folder (never the keyring of the person running the tests).
#include "local_http_server.h"
#include "test_tls.h"
#include "pelqctl_runner.h"

#include "core/utils/json.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace pelq::test;

namespace {

const QByteArray kServers =
    "vless://0a1b2c3d-0000-4000-8000-000000000001@de.example.com:443?security=reality&type=tcp&sni=www.example.org#DE%20Frankfurt\n"
    "trojan://secret@nl.example.com:8443?sni=nl.example.com#NL%20Amsterdam\n";

}  // namespace

class TestPelqctlFetch : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    test::PelqctlRun pelqctl(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        if (qEnvironmentVariable("PELQ_TEST_SERVICES") != u"1")
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return test::runPelqctl(arguments, {}, environment);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
    }

    void fetchThenCache()
    {
        LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        panel.setHandler([](const RecordedRequest &) {
            ScriptedResponse response = ScriptedResponse::text(200, kServers);
            response.headers.append(qMakePair(QByteArray("Subscription-Userinfo"), QByteArray("upload=0; download=0; total=0; expire=4102444800")));
            return response;
        });
        LocalHttpServer geo;
        QVERIFY(geo.start());
        geo.setHandler([](const RecordedRequest &request) {
            if (request.target.startsWith("/json/nl.example.com"))
                return ScriptedResponse::json("{\"status\":\"success\",\"query\":\"198.51.100.20\",\"lat\":52.4,\"lon\":4.9}");
            return ScriptedResponse::json("{\"status\":\"fail\"}");
        });
        const QString url = panel.url(QStringLiteral("/sub/abc")).toString();
        const QString geoBase = geo.url(QString()).toString();

        const test::PelqctlRun fetched = pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath,
                                     QStringLiteral("--geo"), geoBase, url});
        QVERIFY2(fetched.exitCode == 0, fetched.err.constData());
        const Json output = json::parse(fetched.out);
        const Json &servers = output["servers"];
        QCOMPARE(servers.size(), size_t(2));
        QCOMPARE(fromStd(servers[0]["host"].get<std::string>()), QStringLiteral("de.example.com"));
        QCOMPARE(servers[0].contains("ipAddress") ? servers[0]["ipAddress"] : Json(nullptr), Json(nullptr));
        QCOMPARE(fromStd(servers[1]["ipAddress"].get<std::string>()), QStringLiteral("198.51.100.20"));
        QCOMPARE(output["info"]["serverCount"].get<int>(), 2);
        QCOMPARE(fromStd(output["info"]["expiresAt"].get<std::string>()), QStringLiteral("2100-01-01T00:00:00.000Z"));
        // Values never reach the console.
        const QByteArray hwid = panel.requests().first().header("X-HWID");
        QVERIFY(!hwid.isEmpty());
        QVERIFY(!fetched.err.contains(hwid));
        QVERIFY(!fetched.err.contains("abc"));

        // A later run reads the same list back from the encrypted store.
        const test::PelqctlRun cached = pelqctl({QStringLiteral("cache")});
        QVERIFY2(cached.exitCode == 0, cached.err.constData());
        const Json fromCache = json::parse(cached.out);
        QCOMPARE(fromCache["servers"], servers);
        QCOMPARE(fromCache["info"], Json(nullptr));


        // The same hardware id on the next fetch, from the store.
        QCOMPARE(pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath, QStringLiteral("--geo"), geoBase,
                          url})
                     .exitCode,
                 0);
        QCOMPARE(panel.requests().last().header("X-HWID"), hwid);
    }

    void serversStartFromTheCache()
    {
        // Loopback servers (127.0.0.2 passes the server filter): one listening, one refusing.
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QByteArray links = "trojan://pw@127.0.0.2:" + QByteArray::number(listening.serverPort()) + "#Up\n"
                                 "trojan://pw@127.0.0.2:1#Refusing\n";
        LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        panel.setHandler([&](const RecordedRequest &) { return ScriptedResponse::text(200, links); });
        LocalHttpServer geo;
        QVERIFY(geo.start());
        geo.setHandler([](const RecordedRequest &) { return ScriptedResponse::json("{\"status\":\"fail\"}"); });
        const test::PelqctlRun fetched = pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath,
                                                  QStringLiteral("--geo"), geo.url(QString()).toString(),
                                                  panel.url(QStringLiteral("/sub/abc")).toString()});
        QVERIFY2(fetched.exitCode == 0, fetched.err.constData());
        const Json servers = json::parse(fetched.out)["servers"];

        // The live list starts from that cache, then each probe lands as a new list.
        const test::PelqctlRun live = pelqctl({QStringLiteral("servers"), QStringLiteral("--seconds"), QStringLiteral("1")});
        QVERIFY2(live.exitCode == 0, live.err.constData());
        QList<Json> lists;
        std::optional<Json> info;
        bool syncFailed = false;
        for (const QByteArray &line : live.out.trimmed().split('\n')) {
            const Json event = json::parse(line);
            if (event.contains("list") && event["list"]["status"] == "data")
                lists.append(event["list"]["servers"]);
            if (event.contains("info"))
                info = event["info"];
            syncFailed = syncFailed || (event.contains("syncError") && event["syncError"].is_string());
        }
        QCOMPARE(lists.size(), 3);
        QCOMPARE(lists.first(), servers);
        QVERIFY(lists.last()[0]["latencyMs"].is_number_integer());
        QVERIFY(lists.last()[1]["latencyMs"].is_null());
        QVERIFY(info);
        QCOMPARE((*info)["serverCount"].get<int>(), 2);
        QCOMPARE((*info)["expiresAt"], Json(nullptr));
        // No address is stored, so the background sync fails and says so.
        QVERIFY(syncFailed);
    }

    void failuresAndUsage()
    {
        LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(403, "forbidden\n"); });
        const QString url = panel.url(QStringLiteral("/sub/abc")).toString();

        const test::PelqctlRun refused = pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath, url});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.out, QByteArray());
        QVERIFY2(refused.err.endsWith("HttpError [unknown]: Subscription HTTP 403: forbidden\n"), refused.err.constData());

        // A panel that refuses the device names why.
        panel.setHandler([](const RecordedRequest &) {
            ScriptedResponse response = ScriptedResponse::text(200, "");
            response.headers.append({QByteArray("x-hwid-max-devices-reached"), QByteArray("true")});
            return response;
        });
        const test::PelqctlRun limited = pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath, url});
        QCOMPARE(limited.exitCode, 1);
        QVERIFY2(limited.err.endsWith("HttpError [unknown]: Достигнут лимит устройств для этой подписки. Отключите одно из "
                                      "устройств в личном кабинете.\n"),
                 limited.err.constData());

        // Without the CA the panel's certificate is refused.
        const test::PelqctlRun untrusted = pelqctl({QStringLiteral("fetch"), url});
        QCOMPARE(untrusted.exitCode, 1);
        QVERIFY2(untrusted.err.contains("HttpError [badCertificate]"), untrusted.err.constData());

        QCOMPARE(pelqctl({QStringLiteral("fetch")}).exitCode, 2);
        QCOMPARE(pelqctl({QStringLiteral("fetch"), QStringLiteral("--geo"), QStringLiteral("ftp://x"), url}).exitCode, 2);
        QCOMPARE(pelqctl({QStringLiteral("cache"), QStringLiteral("extra")}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestPelqctlFetch)
#include "tst_pelqctl_fetch.moc"
