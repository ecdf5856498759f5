#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/vpn/config/core_config.h"
#include "data/vpn/engines/xray_engine.h"
#include "data/vpn/vpn_core_resolver.h"
#include "scoped_environment.h"
#include "test_data.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

using pelq::test::serverWithLink;

namespace {

// Covers the read and write bits of group and others. The owner's bits are left out on purpose of
// the mask, so that a check against it says nothing about what the user may do.
constexpr QFileDevice::Permissions kOthersMayRead{QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                  | QFileDevice::ReadOther | QFileDevice::WriteOther};

const QString kFakeCore = QStringLiteral(PELQ_FAKE_CORE_PATH);

// The stand-in core, started with Xray's command line or V2Ray 4's.
CoreBinary standIn(CoreInfo::Kind kind = CoreInfo::Kind::xray)
{
    return CoreBinary{kFakeCore, CoreInfo{kind, QStringLiteral("1.0")}, kFakeCore};
}

// A plain HTTP origin on loopback that answers every request with the same body.
class Origin : public QTcpServer {
public:
    explicit Origin(QByteArray body) : m_body(std::move(body))
    {
        // One newConnection signal may stand for several queued connections, hence the loop until
        // none is pending.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces, so bytes are collected until the blank line
                    // that ends the headers. The buffer belongs to the server and not to the
                    // socket, so requests must come one after another, as they do with a single
                    // fetch per Origin.
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    // Closes only after the pending bytes have been written, so the body is not
                    // cut off.
                    socket->disconnectFromHost();
                    m_request.clear();
                });
            }
        });
        // Port 0 lets the system choose a free port. Tests read it back with serverPort().
        listen(QHostAddress::LocalHost, 0);
    }

private:
    QByteArray m_body;
    QByteArray m_request;
};

// The parameters are taken by value because they are then copied into the coroutine's frame.
// References could dangle once the coroutine is suspended at co_await.
QCoro::Task<QByteArray> fetchThrough(QNetworkProxy proxy, QUrl url)
{
    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
    // Declared after the manager, so the reply is destroyed first. Awaiting it resumes when the
    // request has finished, failed or run into the five-second transfer timeout.
    std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
    // Turns a network error into an exception that carries its text, so that a failed fetch cannot
    // pass for an empty body.
    if (reply->error() != QNetworkReply::NoError)
        throw AppError(QStringLiteral("NetworkError"), reply->errorString());
    co_return reply->readAll();
}

// Runs the stand-in core with a configuration of its own in a temporary work directory.
struct Run {
    // Declared before the engine, so the engine is destroyed first and the directory is removed
    // after it.
    QTemporaryDir workDir;
    XrayEngine engine;
    // Exit codes in the order in which the engine reported them. The tests use it to tell a core
    // that left by itself from one that was stopped.
    QList<int> exits;

    // The limits are generous so that ordinary tests do not run into them. Tests about the limits
    // themselves pass shorter ones.
    explicit Run(XrayEngine::Timing timing = {.stopGrace = 5s, .statsTimeout = 3s}) : engine(timing) {}

    // Writes the configuration and starts the core with it. A failing QVERIFY leaves only this
    // helper, so the calling test goes on after it, though it is already marked as failed.
    void start(const QString &config = QStringLiteral("{}"))
    {
        const QString path = workDir.filePath(QStringLiteral("custom.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
        // Closing flushes the text to disk before the core is launched and may read it.
        file.close();
        startWith(path);
    }
    void startWith(const QString &configPath, CoreInfo::Kind kind = CoreInfo::Kind::xray)
    {
        // The callback refers to this Run, so the object must stay where it is for as long as the
        // engine may report an exit.
        blockingWait(engine.start(
            standIn(kind), configPath, [this](int code) { exits.append(code); }, workDir.path()));
        QVERIFY(engine.processId());
    }
};

// Reads the process state from /proc, so it depends on Linux. The state letter follows the program
// name in parentheses, as in "42 (core) Z 1". If the entry cannot be opened, the process counts as
// gone.
bool processAlive(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // A zombie has exited; it only waits for its parent to reap it.
    return !status.readAll().contains(") Z ");
}

}  // namespace

class TestXrayEngine : public QObject {
    Q_OBJECT
private slots:
    // --- Output lines ---

    void appendLog_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("every line break")
            << QStringList{QStringLiteral("a\nb\r\nc\rd")}
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        // A line holding nothing but spaces or tabs counts as blank, whereas the spaces around
        // "first" survive because kept lines are not trimmed.
        QTest::newRow("blank lines dropped, spaces kept")
            << QStringList{QStringLiteral("  first \n\n   \n\t\r\nsecond\n")}
            << QStringList{QStringLiteral("  first "), QStringLiteral("second")};
        // Nothing is carried over from one chunk to the next: "par" is stored as a line at once,
        // and "tial" becomes a second one instead of completing it.
        QTest::newRow("a line cut between chunks") << QStringList{QStringLiteral("par"), QStringLiteral("tial\n")}
                                                   << QStringList{QStringLiteral("par"), QStringLiteral("tial")};
    }
    void appendLog()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, expected);
        // The same list goes through every call, as it would with output that arrives bit by bit.
        QStringList logs;
        for (const QString &chunk : chunks)
            XrayEngine::appendLog(logs, chunk);
        QCOMPARE(logs, expected);
    }

    void keepsTheLast200Lines()
    {
        QStringList lines;
        for (int i = 1; i <= 250; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        // Has to be in place before run.start(), because a process receives its environment when
        // it is launched.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_STDOUT", lines.join(QLatin1Char('\n')).toUtf8()}};
        Run run;
        run.start();
        // value(199) gives an empty string while fewer than 200 lines are there, so polling early
        // is harmless.
        QTRY_COMPARE(run.engine.recentLogs().value(199), QStringLiteral("line 250"));
        QCOMPARE(run.engine.recentLogs(), lines.mid(50));
        blockingWait(run.engine.stop());
    }

    void blankLinesFromBothStreams()
    {
        // Neither the blank lines nor the missing line break after "err two" may change the count:
        // two lines from each stream, four in all.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_STDOUT", "out one\n\n   \nout two\n"},
                                    {"PELQ_FAKE_CORE_STDERR", "err one\r\n\r\n\t\rerr two"}};
        Run run;
        run.start();
        QTRY_COMPARE(run.engine.recentLogs().size(), 4);
        QStringList logs = run.engine.recentLogs();
        logs.sort();  // the two streams arrive in either order
        QCOMPARE(logs, QStringList({QStringLiteral("err one"), QStringLiteral("err two"), QStringLiteral("out one"),
                                    QStringLiteral("out two")}));
        const QStringList beforeStop = run.engine.recentLogs();
        blockingWait(run.engine.stop());
        // Compares just the first four entries, so lines added while the core shuts down do not
        // matter.
        QCOMPARE(run.engine.recentLogs().mid(0, 4), beforeStop);  // kept after the process is gone
    }

    // --- Traffic counters ---

    void parseStatsQuery_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::optional<TrafficSample>>("expected");
        // The order is downlink first and uplink second, as in TrafficSample.
        const auto sample = [](qint64 down, qint64 up) {
            return std::optional<TrafficSample>(TrafficSample{down, up});
        };
        QTest::newRow("only the proxy outbound counts") << QByteArray(R"({
  "stat": [
    {
      "name": "outbound\u003e\u003e\u003eproxy\u003e\u003e\u003etraffic\u003e\u003e\u003edownlink",
      "value": 100
    },
    {
      "name": "inbound\u003e\u003e\u003ehttp-in\u003e\u003e\u003etraffic\u003e\u003e\u003edownlink",
      "value": 50
    },
    {
      "name": "outbound\u003e\u003e\u003eproxy\u003e\u003e\u003etraffic\u003e\u003e\u003euplink"
    },
    {
      "name": "outbound\u003e\u003e\u003edirect\u003e\u003e\u003etraffic\u003e\u003e\u003euplink",
      "value": 7
    }
  ]
})") << sample(100, 0);
        // The uplink is 5 plus 2.9, reported as 7, and the downlink is 1. The entry "junk" and the
        // one without a name are skipped without spoiling the sample.
        QTest::newRow("several proxy counters add up, real values truncate")
            << QByteArray(R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":5},)"
                          R"({"name":"outbound>>>proxy>>>traffic>>>uplink","value":2.9},)"
                          R"({"name":"outbound>>>proxy>>>traffic>>>downlink","value":1},"junk",{"value":3}]})")
            << sample(1, 7);
        // A valid answer without counters is a sample of zero. An empty optional is kept for
        // output that could not be understood.
        QTest::newRow("no stat list") << QByteArray("{}") << sample(0, 0);
        QTest::newRow("not json") << QByteArray("rpc error: code = Unavailable") << std::optional<TrafficSample>();
        // A value of the wrong type discards the whole sample, unlike a missing value, which
        // counts as 0.
        QTest::newRow("value as text") << QByteArray(
            R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":"5"}]})")
                                       << std::optional<TrafficSample>();
        QTest::newRow("stat not a list") << QByteArray(R"({"stat":{}})") << std::optional<TrafficSample>();
        // A name that is not text also voids the sample, while an entry with no name at all is
        // merely skipped.
        QTest::newRow("name not text") << QByteArray(R"({"stat":[{"name":5}]})") << std::optional<TrafficSample>();
    }
    void parseStatsQuery()
    {
        QFETCH(QByteArray, output);
        QFETCH(std::optional<TrafficSample>, expected);
        QCOMPARE(XrayEngine::parseStatsQuery(output), expected);
    }

    // V2Ray 4's v2ctl prints the counters as protobuf text, a zero value left out.
    void parseV2ctlStats_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::optional<TrafficSample>>("expected");
        // The uplink block has no value line and therefore counts as 0, while the inbound block is
        // ignored.
        QTest::newRow("only the proxy outbound counts")
            << QByteArray("stat: <\n  name: \"outbound>>>proxy>>>traffic>>>downlink\"\n  value: 100\n>\n"
                          "stat: <\n  name: \"inbound>>>http-in>>>traffic>>>downlink\"\n  value: 50\n>\n"
                          "stat: <\n  name: \"outbound>>>proxy>>>traffic>>>uplink\"\n>\n")
            << std::optional<TrafficSample>(TrafficSample{100, 0});
        // Empty output is a proper answer here, meaning that nothing has been counted so far.
        QTest::newRow("no counters yet") << QByteArray("") << std::optional<TrafficSample>(TrafficSample{});
        QTest::newRow("an error") << QByteArray("failed to call service StatsService.QueryStats: rpc error")
                                  << std::optional<TrafficSample>();
        QTest::newRow("value not a number")
            << QByteArray("stat: <\n  name: \"outbound>>>proxy>>>traffic>>>uplink\"\n  value: x\n>\n")
            << std::optional<TrafficSample>();
        // The block is never closed with ">", so the output is treated as incomplete and not as an
        // uplink of 0.
        QTest::newRow("cut short") << QByteArray("stat: <\n  name: \"outbound>>>proxy>>>traffic>>>uplink\"\n")
                                   << std::optional<TrafficSample>();
    }
    void parseV2ctlStats()
    {
        QFETCH(QByteArray, output);
        QFETCH(std::optional<TrafficSample>, expected);
        QCOMPARE(XrayEngine::parseV2ctlStats(output), expected);
    }

    void statsQueryFailures_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("exit code 1") << QByteArray("PELQ_FAKE_CORE_STATSQUERY_EXIT") << QByteArray("1");
        QTest::newRow("garbage output") << QByteArray("PELQ_FAKE_CORE_STATSQUERY_OUTPUT") << QByteArray("{\"stat\": [");
        // Far above the 500 ms limit that statsQueryFailures sets, so the query has to be given
        // up.
        QTest::newRow("too slow") << QByteArray("PELQ_FAKE_CORE_STATSQUERY_DELAY_MS") << QByteArray("3000");
    }
    void statsQueryFailures()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        Run run({.stopGrace = 5s, .statsTimeout = 500ms});
        run.start();
        {
            // A good answer comes first. It shows that sampling works with this engine, so the
            // empty result further down must come from the failure in the row.
            test::ScopedEnvironment env{{"PELQ_FAKE_CORE_STATSQUERY_OUTPUT",
                                         R"({"stat":[{"name":"outbound>>>proxy>>>traffic>>>uplink","value":9}]})"}};
            QCOMPARE(blockingWait(run.engine.sampleTraffic()), std::optional<TrafficSample>(TrafficSample{0, 9}));
        }
        // The core is already running with the environment it was started with, so the variable
        // acts on the process launched for the query.
        test::ScopedEnvironment env{{variable.constData(), value}};
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(blockingWait(run.engine.sampleTraffic()), std::nullopt);
        // The bound lies between the 500 ms limit and the 3000 ms delay, so waiting for the slow
        // answer would fail here.
        QVERIFY2(elapsed.elapsed() < 2000, "the query outlived its time limit");
        blockingWait(run.engine.stop());
    }

    // The stand-in core carries real HTTP traffic through the configured inbound and the
    // counters grow with it.
    void carriesTraffic_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QNetworkProxy::ProxyType>("proxyType");
        QTest::addColumn<quint16>("proxyPort");
        QTest::addColumn<CoreInfo::Kind>("kind");
        // The ports must match the inbounds that prepareConfig writes for default settings. The
        // cast is needed because QtTest checks the type of each cell against its column, and a
        // plain 10809 is an int.
        QTest::newRow("vless through http") << QStringLiteral("vless://id@de.example.net:443?security=reality&pbk=k")
                                            << QNetworkProxy::HttpProxy << quint16(10809) << CoreInfo::Kind::xray;
        QTest::newRow("trojan through socks") << QStringLiteral("trojan://secret@tr.example.net:443")
                                              << QNetworkProxy::Socks5Proxy << quint16(10808) << CoreInfo::Kind::xray;
        // V2Ray 4's command line; its counters are read by v2ctl (the real-core test).
        QTest::newRow("v2ray 4, trojan through http")
            << QStringLiteral("trojan://secret@tr.example.net:443") << QNetworkProxy::HttpProxy << quint16(10809)
            << CoreInfo::Kind::v2ray;
    }
    void carriesTraffic()
    {
        QFETCH(QString, link);
        QFETCH(QNetworkProxy::ProxyType, proxyType);
        QFETCH(quint16, proxyPort);
        QFETCH(CoreInfo::Kind, kind);

        Run run;
        // Uses the real configuration step, so the core is started with the file the engine itself
        // wrote into the work directory.
        const QString path = blockingWait(
            run.engine.prepareConfig(serverWithLink(link), AppSettings{}, standIn(kind).info, run.workDir.path()));
        QCOMPARE(path, QDir::toNativeSeparators(run.workDir.filePath(QStringLiteral("xray.json"))));
        run.startWith(path, kind);
        QTRY_VERIFY(!run.engine.recentLogs().isEmpty());  // the core reports once its inbounds listen
        // For this kind only the transfer is checked. The counters are not sampled, and the test
        // ends after stopping the core.
        if (kind == CoreInfo::Kind::v2ray) {
            const QByteArray body(2000, 'v');
            Origin origin(body);
            const QUrl url(QStringLiteral("http://127.0.0.1:%1/probe").arg(origin.serverPort()));
            QCOMPARE(blockingWait(fetchThrough(QNetworkProxy(proxyType, QStringLiteral("127.0.0.1"), proxyPort), url)),
                     body);
            blockingWait(run.engine.stop());
            return;
        }

        const auto before = blockingWait(run.engine.sampleTraffic());
        // On failure the core's own output is printed, which is where the reason is likely to be
        // found.
        QVERIFY2(before, qPrintable(run.engine.recentLogs().join(QLatin1Char('\n'))));
        QCOMPARE(*before, TrafficSample{});

        const QByteArray body(20000, 'x');
        Origin origin(body);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/probe").arg(origin.serverPort()));
        // Origin lives in this thread, so waiting for the fetch has to keep the event loop
        // running. Otherwise the request would never be answered.
        QCOMPARE(blockingWait(fetchThrough(QNetworkProxy(proxyType, QStringLiteral("127.0.0.1"), proxyPort), url)),
                 body);

        // Counters are updated as bytes pass; the last ones may trail the reply slightly.
        std::optional<TrafficSample> after;
        // The macro evaluates the whole expression again on each try, so a fresh sample is taken
        // every time. The downlink must exceed the 20000 bytes of the body because the response
        // headers pass through the core as well.
        QTRY_VERIFY((after = blockingWait(run.engine.sampleTraffic())) && after->downlink > body.size());
        QVERIFY(after->uplink > 0);

        blockingWait(run.engine.stop());
        QCOMPARE(run.engine.processId(), std::nullopt);
        // Without a running core there is no sample at all, rather than one of zero.
        QCOMPARE(blockingWait(run.engine.sampleTraffic()), std::nullopt);
        QVERIFY(run.exits.isEmpty());
    }

    // --- Process lifetime ---

    void terminateHonoured()
    {
        Run run;  // a 5 s grace: stop must not need it
        run.start();
        // Saved beforehand because the engine no longer gives a process id once it has stopped.
        const qint64 pid = *run.engine.processId();
        QElapsedTimer elapsed;
        elapsed.start();
        blockingWait(run.engine.stop());
        QVERIFY2(elapsed.elapsed() < 2000, "stop waited out the grace period");
        QTRY_VERIFY(!processAlive(pid));
        QCOMPARE(run.engine.processId(), std::nullopt);
        // Leaves time for a late exit report to arrive. Checking at once could miss it.
        blockingWait(QCoro::sleepFor(100ms));
        QVERIFY(run.exits.isEmpty());
    }

    void terminateIgnoredIsKilled()
    {
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_IGNORE_TERM", "1"}};
        // A short grace keeps the test quick, yet it is long enough to be told apart from a core
        // that ended at the first signal.
        Run run({.stopGrace = 300ms, .statsTimeout = 3s});
        run.start();
        QTRY_VERIFY(!run.engine.recentLogs().isEmpty());  // up and ignoring the signal
        const qint64 pid = *run.engine.processId();
        QElapsedTimer elapsed;
        elapsed.start();
        blockingWait(run.engine.stop());
        // Allows 10 ms less than the grace for timer inaccuracy. A shorter time would mean that
        // the core was killed too early or did not ignore the signal.
        QVERIFY(elapsed.elapsed() >= 290);
        QVERIFY(elapsed.elapsed() < 2000);
        QTRY_VERIFY(!processAlive(pid));
        QVERIFY(run.exits.isEmpty());
    }

    // The one test at real timing: the default grace is three seconds.
    void defaultGraceIsThreeSeconds()
    {
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_IGNORE_TERM", "1"}};
        QTemporaryDir workDir;
        // Takes the engine from the resolver and gives no timing, so the defaults apply. Run would
        // put its own limits in their place.
        const std::unique_ptr<VpnEngine> engine = VpnCoreResolver().resolve();
        const QString config = workDir.filePath(QStringLiteral("c.json"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{}") == 2);
        file.close();
        // QFAIL returns only from the lambda, but it still marks the running test as failed.
        blockingWait(engine->start(
            standIn(), config, [](int) { QFAIL("a stopped core reported its exit"); }, workDir.path()));
        QTRY_VERIFY(!engine->recentLogs().isEmpty());
        const qint64 pid = *engine->processId();
        QElapsedTimer elapsed;
        elapsed.start();
        blockingWait(engine->stop());
        // The lower bound is just under three seconds, and the upper one leaves room for a slow
        // machine.
        QVERIFY2(elapsed.elapsed() >= 2900 && elapsed.elapsed() < 4500, qPrintable(QString::number(elapsed.elapsed())));
        QTRY_VERIFY(!processAlive(pid));
    }

    void exitByItselfReportedOnce()
    {
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "150"}, {"PELQ_FAKE_CORE_EXIT_CODE", "7"}};
        Run run;
        run.start();
        QTRY_COMPARE(run.exits, QList<int>{7});
        QCOMPARE(run.engine.processId(), std::nullopt);
        QCOMPARE(blockingWait(run.engine.sampleTraffic()), std::nullopt);
        // The last line written before the exit must not be lost, as it may be the only
        // explanation a user gets.
        QCOMPARE(run.engine.recentLogs().last(), QStringLiteral("stand-in core: exiting by itself"));
        // Stopping after the core has gone must be harmless and must not report the exit a second
        // time.
        blockingWait(run.engine.stop());
        blockingWait(QCoro::sleepFor(100ms));
        QCOMPARE(run.exits, QList<int>{7});
    }

    void rejectedConfigurationEndsWithItsReason()
    {
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_REJECT", "unknown outbound protocol"}};
        Run run;
        // Starts the engine directly rather than through startWith, which insists on a process id.
        // A core that quits at once may have lost its id by then.
        blockingWait(run.engine.start(
            standIn(), run.workDir.filePath(QStringLiteral("none.json")), [&run](int code) { run.exits.append(code); },
            run.workDir.path()));
        QTRY_COMPARE(run.exits, QList<int>{1});
        // Read as soon as the exit is seen, so the engine must have taken in the remaining output
        // by the time it reports the exit. Only the end is compared, since other text stands
        // before the reason.
        QVERIFY(run.engine.recentLogs().last().endsWith(QLatin1String("> unknown outbound protocol")));
    }

    void exitsAfterStopOrRestartNotReported()
    {
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "400"}};
        Run run;
        run.start();
        const qint64 first = *run.engine.processId();
        run.start();  // stops the first core before starting the second
        QVERIFY(*run.engine.processId() != first);
        // Checked once and without polling: the first core has to be gone by the time the second
        // start returns.
        QVERIFY(!processAlive(first));
        blockingWait(run.engine.stop());
        // The cores would exit after 400 ms, so 600 ms is enough for a wrongly kept callback to
        // fire.
        blockingWait(QCoro::sleepFor(600ms));  // past the moment the core would have left by itself
        QVERIFY(run.exits.isEmpty());
    }

    void startFailureIsRaised()
    {
        Run run;
        // A program that does not exist must raise an error from start itself, not an exit code
        // through the callback, and must leave the engine without a process.
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(run.engine.start(
                                               CoreBinary{run.workDir.filePath(QStringLiteral("no-such-core"))},
                                               QStringLiteral("x.json"), [](int) {}, run.workDir.path())));
        QCOMPARE(run.engine.processId(), std::nullopt);
        QCOMPARE(blockingWait(run.engine.sampleTraffic()), std::nullopt);
    }

    // --- The configuration file ---

    void prepareConfigWritesTheRightText()
    {
        QTemporaryDir workDir;
        XrayEngine engine;
        const QString path = workDir.filePath(QStringLiteral("xray.json"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is much longer than the new text, so a file overwritten without being
        // truncated would keep trailing spaces and fail the comparison.
        old.write(QByteArray(100000, ' '));
        old.close();

        VpnServer profiled = serverWithLink(QStringLiteral("xray-profile://abc"));
        profiled.xrayProfileJson = QStringLiteral(
            R"({"inbounds":[{"tag":"socks","port":10808,"protocol":"socks"}],"outbounds":[{"tag":"proxy",)"
            R"("protocol":"trojan","settings":{"servers":[{"address":"a","port":1,"password":"p"}]}}]})");
        // The expected text comes from CoreConfig, so this test is about writing the file
        // faithfully and not about what a configuration contains.
        const QString expected = CoreConfig::text(profiled, AppSettings{}, CoreInfo{});
        QCOMPARE(blockingWait(engine.prepareConfig(profiled, AppSettings{}, CoreInfo{}, workDir.path())),
                 QDir::toNativeSeparators(path));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), expected);
        written.close();
        // The server's credentials are the user's alone, though the old file was not.
        QCOMPARE(QFileInfo(path).permissions() & kOthersMayRead, QFileDevice::Permissions());

        // What cannot be read cannot be checked: refused, and the file is left as it was.
        profiled.xrayProfileJson = QStringLiteral("{ not json: «профиль» ");
        QVERIFY_THROWS_EXCEPTION(
            StateError, blockingWait(engine.prepareConfig(profiled, AppSettings{}, CoreInfo{}, workDir.path())));
        // The same QFile object is used for each reading and has to be closed in between, because
        // opening one that is already open fails.
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), expected);
        written.close();

        // An empty profile text means no profile: the share link is built instead.
        VpnServer linked = serverWithLink(QStringLiteral("vless://u@h.example:443"));
        linked.xrayProfileJson = QString();
        blockingWait(engine.prepareConfig(linked, AppSettings{}, CoreInfo{}, workDir.path()));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), CoreConfig::text(linked, AppSettings{}, CoreInfo{}));
    }
};

// Gives the test an application object with an event loop but no GUI. The engine's process, the
// timers and the sockets all depend on that loop.
QTEST_GUILESS_MAIN(TestXrayEngine)
#include "tst_xray_engine.moc"
