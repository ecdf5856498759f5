/*
 * Checks how ServerGeoService fills in addresses, coordinates and missing cities from a geo HTTP
 * service, using a scripted server on the local machine. A typical test builds a Fixture, scripts
 * the replies, runs enrichAll() and compares the returned servers and the requests that the local
 * server recorded. Replies have to be scripted before enrichAll() runs, because the lookups belong
 * to that call. Servers and replies carry different values, so a field that is wrongly overwritten
 * or wrongly kept shows up. Later tests watch signals and timing: the parallel bound, the batches
 * and the cut-off of a stalled connection.
 */
#include "data/servers/server_geo_service.h"
#include "local_http_server.h"

#include "core/utils/blocking_wait.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

using namespace pelq;
using namespace pelq::test;
using namespace std::chrono_literals;

namespace {

// The id is built from host and city, so two servers with one host and different cities are
// distinct entries that still need the same lookup. The country is Germany while success() answers
// Netherlands, which makes an overwritten country visible.
VpnServer server(const QString &host, std::optional<QString> city = std::nullopt)
{
    VpnServer s;
    s.id = host + city.value_or(QString());
    s.name = QStringLiteral("Server ") + host;
    s.countryCode = QStringLiteral("de");
    s.countryName = QStringLiteral("Germany");
    s.city = city;
    s.shareUri = QStringLiteral("vless://u@") + host + QStringLiteral(":443");
    s.host = host;
    s.port = 443;
    return s;
}

// lon is written as the integer 8 and lat as a fraction, so the reader meets both ways of writing
// a number. The default query is the address that tests expect in ipAddress; tests that look up
// several hosts pass the host itself instead.
QByteArray success(const QByteArray &query = "198.51.100.4", const QByteArray &city = "Frankfurt")
{
    return "{\"status\":\"success\",\"country\":\"Netherlands\",\"countryCode\":\"NL\",\"city\":\"" + city
           + "\",\"lat\":50.11,\"lon\":8,\"query\":\"" + query + "\"}";
}

struct Fixture {
    // Declared before the service, so on destruction the service goes first and the server
    // outlives it.
    LocalHttpServer geo;
    std::unique_ptr<ServerGeoService> service;

    explicit Fixture(std::chrono::milliseconds limit = 5s)
    {
        // QVERIFY leaves the enclosing function on failure. Here that is only the lambda, so a
        // failed start is recorded while the constructor goes on to build the service.
        [&] { QVERIFY(geo.start()); }();
        service = std::make_unique<ServerGeoService>(geo.url(QString()), limit);
    }
    VpnServerList enrichAll(const VpnServerList &servers) { return blockingWait(service->enrichAll(servers)); }
};

}  // namespace

class TestServerGeoService : public QObject {
    Q_OBJECT
private slots:
    void requestShape()
    {
        Fixture f;
        f.geo.enqueue(ScriptedResponse::json(success()));
        f.enrichAll({server(QStringLiteral("node.example.net"))});
        // Compared first because QCOMPARE returns on a mismatch: with no request recorded, first()
        // below would run on an empty list.
        QCOMPARE(f.geo.requests().size(), 1);
        const RecordedRequest &request = f.geo.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target,
                 QByteArray("/json/node.example.net?fields=status,message,country,countryCode,city,lat,lon,query"));
    }

    // The host is one path segment however it is written.
    void hostIsEncodedAsAUriComponent_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("path");
        QTest::addRow("IPv6 literal") << QStringLiteral("2001:db8::1") << QByteArray("/json/2001%3Adb8%3A%3A1");
        // The slashes become %2F, so the two dots are not a path segment that would climb out of
        // /json/, and the encoded ? and # start neither a query nor a fragment.
        QTest::addRow("path and query characters")
            << QStringLiteral("a/../b?x=1#f") << QByteArray("/json/a%2F..%2Fb%3Fx%3D1%23f");
        QTest::addRow("marks kept") << QStringLiteral("a-b_c.d!e~f*g'h(i)") << QByteArray("/json/a-b_c.d!e~f*g'h(i)");
        // The percent sign is itself encoded, so b%20 becomes b%2520 and is not taken for an
        // already encoded space. The letter ü is encoded byte by byte from its UTF-8 form, C3 BC.
        QTest::addRow("space, percent, non-ASCII") << QStringLiteral("a b%20ü") << QByteArray("/json/a%20b%2520%C3%BC");
    }
    void hostIsEncodedAsAUriComponent()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, path);
        Fixture f;
        // Only the request matters here, so a reply with status fail is enough to end the lookup.
        f.geo.enqueue(ScriptedResponse::json("{\"status\":\"fail\"}"));
        f.enrichAll({server(host)});
        QCOMPARE(f.geo.requests().size(), 1);
        // A ? from the host arrives as %3F, so the first literal ? is where the query begins and
        // the split yields the whole path.
        QCOMPARE(f.geo.requests().first().target.split('?').first(), path);
    }

    void appliedFields()
    {
        Fixture f;
        // A handler answers however many requests come, which two different hosts need.
        f.geo.setHandler([](const RecordedRequest &) { return ScriptedResponse::json(success()); });
        const VpnServer withoutCity = server(QStringLiteral("a.example.net"));
        const VpnServer withCity = server(QStringLiteral("b.example.net"), QStringLiteral("Berlin"));
        const VpnServerList enriched = f.enrichAll({withoutCity, withCity});

        QCOMPARE(enriched.size(), 2);
        QCOMPARE(enriched[0].ipAddress, QStringLiteral("198.51.100.4"));
        QCOMPARE(enriched[0].latitude, 50.11);
        QCOMPARE(enriched[0].longitude, 8.0);  // an integer in JSON is still a coordinate
        QCOMPARE(enriched[0].city, QStringLiteral("Frankfurt"));
        QCOMPARE(enriched[1].city, QStringLiteral("Berlin"));  // the subscription's city wins
        // The lookup never touches the country or the name.
        QCOMPARE(enriched[0].countryCode, withoutCity.countryCode);
        QCOMPARE(enriched[0].countryName, withoutCity.countryName);
        QCOMPARE(enriched[0].name, withoutCity.name);
        QCOMPARE(enriched[0].id, withoutCity.id);
    }

    void missingMembersKeepTheServersValues()
    {
        Fixture f;
        // Only lat is present. The preset address and longitude must survive, the latitude must be
        // taken, and the city that neither side knows must stay unset rather than become an empty
        // string.
        f.geo.enqueue(ScriptedResponse::json("{\"status\":\"success\",\"lat\":1.5}"));
        VpnServer known = server(QStringLiteral("a.example.net"));
        known.ipAddress = QStringLiteral("192.0.2.1");
        known.longitude = 9.0;
        const VpnServer enriched = f.enrichAll({known}).first();
        QCOMPARE(enriched.ipAddress, QStringLiteral("192.0.2.1"));
        QCOMPARE(enriched.latitude, 1.5);
        QCOMPARE(enriched.longitude, 9.0);
        QCOMPARE(enriched.city, std::nullopt);
    }

    void successfulLookupsAreKeptForTheRun()
    {
        Fixture f;
        f.geo.setHandler([](const RecordedRequest &) { return ScriptedResponse::json(success()); });
        // Same host, different city and therefore different id: one request for both shows that
        // lookups are shared by host and not by server.
        const VpnServerList twins = {server(QStringLiteral("same.example.net")),
                                     server(QStringLiteral("same.example.net"), QStringLiteral("x"))};
        const VpnServerList enriched = f.enrichAll(twins);
        QCOMPARE(f.geo.requests().size(), 1);
        QCOMPARE(enriched[1].ipAddress, QStringLiteral("198.51.100.4"));
        f.enrichAll(twins);  // a later fetch in the same run
        QCOMPARE(f.geo.requests().size(), 1);
    }

    // Every kind of failure leaves the server as it was, caches nothing and is asked again.
    void failuresLeaveServersUnchanged_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("status fail") << 200 << QByteArray("{\"status\":\"fail\",\"message\":\"private range\"}");
        // The body is a complete success reply, so the status code alone must cause the rejection,
        // here and in the next row.
        QTest::addRow("HTTP 500") << 500 << success();
        QTest::addRow("HTTP 302 without location") << 302 << success();
        QTest::addRow("not JSON") << 200 << QByteArray("<html>");
        QTest::addRow("JSON array") << 200 << QByteArray("[]");
        QTest::addRow("empty body") << 200 << QByteArray();
        QTest::addRow("lat is text") << 200 << QByteArray("{\"status\":\"success\",\"lat\":\"50\"}");
        QTest::addRow("query is a number") << 200 << QByteArray("{\"status\":\"success\",\"query\":5}");
        // The country is not applied to a server, yet its wrong type spoils the reply as a whole:
        // the valid query must not reach ipAddress.
        QTest::addRow("country is an object")
            << 200 << QByteArray("{\"status\":\"success\",\"country\":{},\"query\":\"1.2.3.4\"}");
    }
    void failuresLeaveServersUnchanged()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Fixture f;
        f.geo.setHandler([&](const RecordedRequest &) { return ScriptedResponse::json(body, status); });
        const VpnServerList twins = {server(QStringLiteral("same.example.net")),
                                     server(QStringLiteral("same.example.net"))};
        // Two servers in two calls give four occasions to ask for the one host, and the count at
        // the end allows a single request.
        QCOMPARE(f.enrichAll(twins), twins);
        // A failed host is not asked again in this run, not even by a later fetch.
        QCOMPARE(f.enrichAll(twins), twins);
        QCOMPARE(f.geo.requests().size(), 1);
    }

    // Distinct hosts are asked once each, several at a time up to the bound, and their
    // locations land in batches rather than one signal per host.
    void lookupsRunInParallelUpToTheBoundAndLandInBatches()
    {
        Fixture f;
        f.geo.setHandler([](const RecordedRequest &request) {
            ScriptedResponse answer = ScriptedResponse::json(success(request.target.split('?').first().mid(6)));
            // Long enough that the first lookups are still unanswered when the 200 ms wait below
            // is over.
            answer.delay = 600ms;
            return answer;
        });
        // Enough hosts to fill the bound twice with one left over: a bound of 4, for example,
        // would give 9 hosts. Each host is listed twice, so the list is twice as long as the
        // number of requests expected.
        constexpr int kHosts = 2 * ServerGeoService::kParallelLookups + 1;
        VpnServerList servers;
        for (int i = 0; i < kHosts; ++i) {
            servers.append(server(QStringLiteral("10.0.0.%1").arg(i)));
            servers.append(server(QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("twin")));
        }
        QList<ServerGeoService::Locations> batches;
        connect(f.service.get(), &ServerGeoService::located, this,
                [&batches](const ServerGeoService::Locations &batch) { batches.append(batch); });

        // Not waited for yet, so the test can count requests while lookups are in progress. The
        // task is moved into blockingWait() afterwards.
        auto running = f.service->enrichAll(servers);
        QTRY_COMPARE(f.geo.requests().size(), ServerGeoService::kParallelLookups);
        QTest::qWait(200);  // none answered yet: no further request may start
        QCOMPARE(f.geo.requests().size(), ServerGeoService::kParallelLookups);

        const VpnServerList located = blockingWait(std::move(running));
        QCOMPARE(f.geo.requests().size(), kHosts);
        // Covers the twins as well. An address that differs from the host would mean that replies
        // were mixed up between lookups.
        for (const VpnServer &s : located)
            QCOMPARE(s.ipAddress, s.host);
        // The batches together must hold as many locations as there are distinct hosts, not
        // servers. With fewer batches than hosts, at least one batch then carries several.
        qsizetype landed = 0;
        for (const ServerGeoService::Locations &batch : std::as_const(batches))
            landed += batch.size();
        QCOMPARE(landed, kHosts);
        QVERIFY2(batches.size() < kHosts, qPrintable(QString::number(batches.size())));
    }

    // The list is announced, with what this run already knows, before any lookup ends.
    void locatingAnnouncesTheListFirst()
    {
        Fixture f;
        f.geo.setHandler([](const RecordedRequest &request) {
            return ScriptedResponse::json(success(request.target.split('?').first().mid(6)));
        });
        // Makes the first host known before the signal is connected, so the single announcement
        // counted below belongs to the second call.
        f.enrichAll({server(QStringLiteral("10.0.0.1"))});
        QList<VpnServerList> announced;
        connect(f.service.get(), &ServerGeoService::locating, this,
                [&announced](const VpnServerList &servers) { announced.append(servers); });
        const VpnServerList located =
            f.enrichAll({server(QStringLiteral("10.0.0.1")), server(QStringLiteral("10.0.0.2"))});
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced[0][0].ipAddress, QStringLiteral("10.0.0.1"));  // known from before
        QCOMPARE(announced[0][1].ipAddress, std::nullopt);                // still being looked up
        QCOMPARE(located[1].ipAddress, QStringLiteral("10.0.0.2"));
    }

    void unreachableServiceLeavesEveryServerUnchanged()
    {
        // Starting and closing a server yields a local port where nobody listens, so connections
        // are refused instead of running into the 2 s limit.
        LocalHttpServer closed;
        QVERIFY(closed.start());
        const QUrl address = closed.url(QString());
        closed.close();  // nothing listens there any more
        ServerGeoService service(address, 2s);
        const VpnServerList servers = {server(QStringLiteral("a.example.net")),
                                       server(QStringLiteral("b.example.net"))};
        QCOMPARE(blockingWait(service.enrichAll(servers)), servers);
    }

    // A silent service costs at most the limit per lookup, whichever phase it stalls in.
    void silentServiceIsCutOffByTheLimit_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addRow("connection never answered") << QStringLiteral("connect");
        QTest::addRow("no answer to the request") << QStringLiteral("answer");
        QTest::addRow("body stalls") << QStringLiteral("body");
    }
    void silentServiceIsCutOffByTheLimit()
    {
        QFETCH(QString, phase);
        // Parent of the filler sockets, which are therefore deleted with it; the list only refers
        // to them.
        QTcpServer blackHole;
        QList<QTcpSocket *> fillers;
        Fixture f(300ms);
        std::unique_ptr<ServerGeoService> service;
        if (phase == u"connect") {
            // A full accept queue makes the kernel drop new SYNs: the connection is never
            // established, as on a network that silently drops packets.
            blackHole.setListenBacklogSize(1);
            QVERIFY(blackHole.listen(QHostAddress::LocalHost, 0));
            // Connections now stay in the kernel's queue, because nothing accepts them.
            blackHole.pauseAccepting();
            // Four connections against a backlog of 1, since a kernel may queue somewhat more than
            // was asked for.
            for (int i = 0; i < 4; ++i) {
                fillers.append(new QTcpSocket(&blackHole));
                fillers.last()->connectToHost(QHostAddress::LocalHost, blackHole.serverPort());
            }
            QTest::qWait(200);
            // Finds out whether the queue is really full. If even this connection is established,
            // the phase cannot be staged on this system and is skipped instead of passing without
            // having tested anything.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, blackHole.serverPort());
            if (probe.waitForConnected(300))
                QSKIP("this kernel completes connections beyond the backlog");
            probe.abort();
            service = std::make_unique<ServerGeoService>(
                QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(blackHole.serverPort()), QUrl::StrictMode),
                300ms);
        } else {
            // The delay of 60 s far exceeds the 300 ms limit, so only the service's own cut-off
            // can end the wait in time.
            ScriptedResponse stall = ScriptedResponse::json(success());
            if (phase == u"answer")
                stall.delay = 60s;
            else
                stall.stallAfter = 5;
            f.geo.setHandler([stall](const RecordedRequest &) { return stall; });
        }
        // Only the connect phase creates its own service. The others use the fixture's, which has
        // the same 300 ms limit.
        ServerGeoService &used = service ? *service : *f.service;
        const VpnServerList servers = {server(QStringLiteral("a.example.net")),
                                       server(QStringLiteral("b.example.net"))};
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(blockingWait(used.enrichAll(servers)), servers);
        // Two lookups of 300 ms take about 600 ms even one after the other, so 3 s leaves room for
        // a slow machine and still tells a cut-off from the 60 s delay.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }
};

// Runs with a QCoreApplication, whose event loop the sockets and timers need, but without a GUI.
// The moc file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestServerGeoService)
#include "tst_server_geo_service.moc"
