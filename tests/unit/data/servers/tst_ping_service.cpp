/*
 * Tests latency probing on three levels: single probes against real loopback sockets, the
 * scheduling of many probes, and the choice of the best server from measured results. Real
 * listeners, a closed port and a listener with a full queue stand for servers that answer, refuse
 * or stay silent. Scheduling is tested with a subclass whose probes wait until the test releases
 * them, so the order of finishing is under the test's control. Coroutines are run to their end
 * with blockingWait, except where the test has to act while they are still running.
 */
#include "data/servers/ping_service.h"

#include "core/utils/async_primitives.h"
#include "core/utils/blocking_wait.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pelq;

namespace {

// The id doubles as the name and as part of the link, so a result can be traced back to its input
// by id alone.
VpnServer server(const QString &id, const QString &host, int port, std::optional<int> latency = std::nullopt,
                 const QStringList &tags = {})
{
    VpnServer s;
    s.id = id;
    s.name = id;
    s.shareUri = QStringLiteral("vless://") + id;
    s.host = host;
    s.port = port;
    s.latencyMs = latency;
    s.tags = tags;
    return s;
}

// For the pickBest rows, which compare latencies given in advance; the address is a filler.
VpnServer measured(const QString &id, std::optional<int> latency, const QStringList &tags = {})
{
    return server(id, QStringLiteral("127.0.0.1"), 443, latency, tags);
}

// A loopback port that nothing listens on: connecting is refused at once.
int closedPort()
{
    QTcpServer probe;
    // With no port given the system picks a free one. If listening fails the result is 0, which is
    // not a port a server can be reached at.
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// A loopback listener that never answers: its accept queue (backlog 0) holds one connection
// nobody accepts, so the system drops every further SYN and a connect only times out.
struct SilentPort {
    // -1 marks a socket that was not opened, so the destructor can clean up after a constructor
    // that returned early.
    int listener = -1;
    int filler = -1;
    // Set as the last step of the constructor, so a value above 0 tells that the listener and the
    // connection filling its queue are both in place. The test checks this before it measures
    // anything.
    int port = 0;

    SilentPort()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 for bind, which lets the system choose one; getsockname then writes the
        // chosen port back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(listener, 0) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // The kernel completes this connection without an accept call, so it takes the one place
        // in the queue. It must stay open as long as the listener is in use.
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr *>(&address), length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (filler >= 0)
            ::close(filler);
        if (listener >= 0)
            ::close(listener);
    }
    // A copy would hold the same descriptors, and both destructors would close them.
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
};

// Each probe waits at its own gate until the test opens it; its latency is the port.
class GatedPingService : public PingService {
public:
    int inFlight = 0;
    // The peak is recorded as probes start, so a brief overshoot of the limit shows up even if the
    // test never looks at that moment.
    int mostInFlight = 0;
    QList<int> startedPorts;
    // In order of starting, so a gate and the port in startedPorts at the same index belong to the
    // same probe.
    QList<AsyncEvent> gates;

    QCoro::Task<std::optional<int>> measureHost(QString, int port) override
    {
        ++inFlight;
        mostInFlight = std::max(mostInFlight, inFlight);
        startedPorts.append(port);
        // The coroutine waits on its own copy while the test sets the one in the list, so this
        // relies on copies of an AsyncEvent sharing one state. The local copy also stays put when
        // the list grows and moves its elements.
        AsyncEvent gate;
        gates.append(gate);
        co_await gate.wait();
        --inFlight;
        co_return port;
    }
};

}  // namespace

class TestPingService : public QObject {
    Q_OBJECT
private slots:
    void measuresALocalListenerAndClosesTheConnection()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        PingService ping;

        const std::optional<int> latency =
            blockingWait(ping.measureHost(QStringLiteral("127.0.0.1"), listener.serverPort()));
        QVERIFY(latency.has_value());
        QVERIFY(*latency >= 0 && *latency < 1000);

        // The listener got the connection, and the probe has already hung up on it.
        QTRY_VERIFY(listener.hasPendingConnections());
        // Declared after the listener, so the socket is destroyed first and its parent, the
        // server, does not delete it a second time.
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
    }

    void resolvesHostNames()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        PingService ping;
        // The listener is bound to the IPv4 loopback address, so the probe must get there from
        // whatever the name resolves to.
        QVERIFY(blockingWait(ping.measureHost(QStringLiteral("localhost"), listener.serverPort())).has_value());
    }

    void unreachableServersLoseTheirLatency_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addRow("refused") << QStringLiteral("127.0.0.1") << closedPort();
        // The .invalid domain is reserved and never resolves.
        QTest::addRow("not resolvable") << QStringLiteral("no-such-host.invalid") << 443;
        QTest::addRow("port 0") << QStringLiteral("127.0.0.1") << 0;
        // 70000 cut to 16 bits would be 4464, a valid port, so the range must be checked before
        // any such conversion.
        QTest::addRow("port out of range") << QStringLiteral("127.0.0.1") << 70000;
        QTest::addRow("empty host") << QString() << 443;
    }

    void unreachableServersLoseTheirLatency()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        PingService ping;
        // The server starts with a latency of 87, so an empty result proves that the old value was
        // erased and not just never set.
        const VpnServer probed = blockingWait(ping.measureServer(server(QStringLiteral("a"), host, port, 87)));
        QCOMPARE(probed.latencyMs, std::nullopt);
        QVERIFY(probed.unreachable);
        QCOMPARE(probed.id, QStringLiteral("a"));
    }

    // A server that drops connection attempts (a listener whose accept queue is full) costs a
    // probe its time-out, not the system's minute: nine such servers take two waves.
    void silentServersGiveUpAtTheTimeout()
    {
        const SilentPort silent;
        QVERIFY(silent.port > 0);
        constexpr auto timeout = std::chrono::milliseconds(400);
        // A short time-out keeps the test quick; the default is checked at the end.
        PingService ping(timeout);
        VpnServerList servers;
        // One more than the eight probes allowed at once, so the ninth can start only after a
        // first one has timed out.
        for (int i = 0; i < 9; ++i)
            servers.append(server(QString::number(i), QStringLiteral("127.0.0.1"), silent.port, 12));
        QElapsedTimer elapsed;
        elapsed.start();
        const VpnServerList probed = blockingWait(ping.measureAll(servers));
        const qint64 took = elapsed.elapsed();
        // Two waves of 400 ms make 800 ms. The accepted range is 750 to 1799 ms: 50 ms of slack
        // for early timers and a second for a busy machine. Nine probes at once would take about
        // 400 ms, and one after another 3600 ms, so both fall outside.
        QVERIFY2(took >= 2 * timeout.count() - 50 && took < 2 * timeout.count() + 1000,
                 qPrintable(QString::number(took)));
        for (const VpnServer &one : probed) {
            QCOMPARE(one.latencyMs, std::nullopt);
            QVERIFY(one.unreachable);
        }
        QCOMPARE(PingService::pickBest(probed), std::nullopt);
        // A latency that lands again makes the server reachable.
        QVERIFY(!probed.first().copyWith({.latencyMs = 3}).unreachable);
        QCOMPARE(PingService::kProbeTimeout, std::chrono::milliseconds(5000));
    }

    void measureAllKeepsOrderAndProbesEveryServer()
    {
        QTcpServer first;
        QTcpServer second;
        QVERIFY(first.listen(QHostAddress::LocalHost));
        QVERIFY(second.listen(QHostAddress::LocalHost));
        const VpnServerList servers = {
            server(QStringLiteral("up-1"), QStringLiteral("127.0.0.1"), first.serverPort()),
            server(QStringLiteral("down"), QStringLiteral("127.0.0.1"), closedPort(), 12),
            server(QStringLiteral("up-2"), QStringLiteral("127.0.0.1"), second.serverPort()),
        };
        PingService ping;
        const VpnServerList result = blockingWait(ping.measureAll(servers));
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(0).id, QStringLiteral("up-1"));
        QVERIFY(result.at(0).latencyMs.has_value());
        QCOMPARE(result.at(1).id, QStringLiteral("down"));
        QCOMPARE(result.at(1).latencyMs, std::nullopt);
        QCOMPARE(result.at(2).id, QStringLiteral("up-2"));
        QVERIFY(result.at(2).latencyMs.has_value());
        // An empty list must still complete, or blockingWait would not return.
        QVERIFY(blockingWait(ping.measureAll({})).isEmpty());
    }

    void measureAllKeepsAtMostEightInFlight_data()
    {
        QTest::addColumn<int>("count");
        // Three stays below the limit of eight; twenty exceeds it, so finished probes have to be
        // replaced.
        QTest::addRow("three") << 3;
        QTest::addRow("twenty") << 20;
    }

    void measureAllKeepsAtMostEightInFlight()
    {
        QFETCH(int, count);
        VpnServerList servers;
        // Ports count from 1, and the gated probe returns its port as latency, so the server at
        // index i must end up with id and latency i + 1.
        for (int port = 1; port <= count; ++port)
            servers.append(server(QString::number(port), QStringLiteral("127.0.0.1"), port));
        GatedPingService ping;
        std::optional<VpnServerList> result;
        // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
        // named variable that outlives the run.
        auto run = [&]() -> QCoro::Task<> { result = co_await ping.measureAll(servers); };
        auto running = run();

        // Gates open newest first, so probes also finish out of order. Each finished probe is
        // replaced at once while servers remain; only then does the number in flight drop.
        QSet<int> opened;
        for (int finished = 0; finished < count; ++finished) {
            // With twenty servers, 8 have started before any finishes and all 20 once 12 have
            // finished. The number in flight stays at 8 up to that point and falls to 7 after the
            // thirteenth.
            QTRY_COMPARE(ping.startedPorts.size(), std::min(count, finished + 8));
            QTRY_COMPARE(ping.inFlight, std::min(8, count - finished));
            // Walks back from the latest gate to one not yet opened. With twenty servers the order
            // is 7, 8 and so on to 19, then 6 down to 0, so the first probe finishes last. More
            // gates exist than were opened at this point, so the index cannot drop below 0.
            int newest = ping.gates.size() - 1;
            while (opened.contains(newest))
                --newest;
            opened.insert(newest);
            ping.gates[newest].set();
        }
        QTRY_VERIFY(result.has_value());
        QCOMPARE(ping.mostInFlight, std::min(8, count));
        QCOMPARE(result->size(), count);
        for (int i = 0; i < count; ++i) {
            // Results must stand in the order of the input although the probes finished in
            // another.
            QCOMPARE(result->at(i).id, QString::number(i + 1));
            QCOMPARE(result->at(i).latencyMs, i + 1);
        }
    }

    void pickBest_data()
    {
        QTest::addColumn<VpnServerList>("servers");
        QTest::addColumn<QString>("expected");
        const QStringList lowLoad{QStringLiteral("low-load")};
        // The 30 ms server loses for lack of a tag. Of the two tagged ones the faster wins, 40
        // over 50, and "Low" shows that case does not matter.
        QTest::addRow("a low tag beats a faster server")
            << VpnServerList{measured(QStringLiteral("30"), 30), measured(QStringLiteral("50"), 50, lowLoad),
                             measured(QStringLiteral("40"), 40, {QStringLiteral("Low")})}
            << QStringLiteral("40");
        QTest::addRow("fastest without tags")
            << VpnServerList{measured(QStringLiteral("50"), 50), measured(QStringLiteral("30"), 30)}
            << QStringLiteral("30");
        // "slow" contains "low", and that is enough for 90 ms to beat an untagged 10 ms.
        QTest::addRow("slow counts as low")
            << VpnServerList{measured(QStringLiteral("10"), 10),
                             measured(QStringLiteral("90"), 90, {QStringLiteral("slow")})}
            << QStringLiteral("90");
        // The tag does not help a server without a latency.
        QTest::addRow("unmeasured servers are skipped")
            << VpnServerList{measured(QStringLiteral("none"), std::nullopt, lowLoad),
                             measured(QStringLiteral("70"), 70)}
            << QStringLiteral("70");
        // A dead server would only fail the connect, slowly.
        QTest::addRow("no server answered gives none")
            << VpnServerList{measured(QStringLiteral("first"), std::nullopt),
                             measured(QStringLiteral("second"), std::nullopt)}
            << QString();
        // With 5 ms and a low tag this server would win on both counts, so the reason set on the
        // next line is what must rule it out.
        VpnServer unsupported = measured(QStringLiteral("hysteria"), 5, lowLoad);
        unsupported.unsupportedReason = QStringLiteral("Тип сервера «hysteria2» не поддерживается ядром Xray");
        QTest::addRow("a server the core cannot run is never chosen")
            << VpnServerList{unsupported, measured(QStringLiteral("80"), 80)} << QStringLiteral("80");
        QTest::addRow("only unsupported servers gives none") << VpnServerList{unsupported} << QString();
        QTest::addRow("empty gives none") << VpnServerList{} << QString();
    }

    void pickBest()
    {
        QFETCH(VpnServerList, servers);
        QFETCH(QString, expected);
        const std::optional<VpnServer> best = PingService::pickBest(servers);
        // No choice is mapped to an empty string, which is what the rows that expect none hold.
        QCOMPARE(best ? best->id : QString(), expected);
    }
};

// Runs with a QCoreApplication and no GUI; the sockets and the QTRY macros need its event loop.
QTEST_GUILESS_MAIN(TestPingService)
#include "tst_ping_service.moc"
