// pelqctl ping over loopback servers: one listening, one refusing.
#include "core/utils/json.h"
#include "domain/models/vpn_server.h"
#include "pelqctl_runner.h"

#include <QTcpServer>
#include <QtTest>

using namespace pelq;

namespace {

// Hands pelqctl ping a server list on standard input and checks the latencies and the best server
// it prints. server() builds the entries with a made-up latency, and closedPort() supplies a port
// where the connection is refused. Input that is not a list of servers must fail with a message
// and print no result.
Json server(const char *id, int port, const char *tag)
{
    VpnServer s;
    s.id = QString::fromLatin1(id);
    s.name = s.id;
    s.shareUri = QStringLiteral("vless://u@127.0.0.1#") + s.id;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    // An old value that the run has to replace: with a number below 999 if the server answers,
    // with null if it refuses.
    s.latencyMs = 999;
    s.tags = {QString::fromLatin1(tag)};
    return s.toJson();
}

int closedPort()
{
    // Listening without a port number lets the system choose a free one. After close() nothing
    // listens there, so a connection is refused quickly.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

class TestPelqctlPing : public QObject {
    Q_OBJECT
private slots:
    void measuresTheListAndPicksTheBest()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        Json input = Json::object();
        // The refusing server comes first, so picking the first entry would give the wrong best
        // server.
        input["servers"] =
            Json::array({server("refusing", closedPort(), "low-load"), server("up", listener.serverPort(), "fast")});
        input["info"] = nullptr;

        const test::PelqctlRun run = test::runPelqctl({QStringLiteral("ping")}, json::compact(input).toUtf8());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const Json output = json::parse(run.out);
        QCOMPARE(output["servers"].size(), 2u);
        QCOMPARE(output["servers"][0]["id"], "refusing");
        QVERIFY(output["servers"][0]["latencyMs"].is_null());
        QVERIFY(output["servers"][1]["latencyMs"].is_number_integer());
        QVERIFY(output["servers"][1]["latencyMs"].get<int>() < 999);
        QVERIFY(output.contains("info"));
        // The refusing server's tag does not help it: it has no latency.
        QCOMPARE(output["best"]["id"], "up");
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addRow("not JSON") << QByteArray("vless://x");
        QTest::addRow("object without servers") << QByteArray(R"({"info":null})");
        QTest::addRow("server missing its id") << QByteArray(R"([{"name":"x"}])");
    }

    void badInput()
    {
        QFETCH(QByteArray, input);
        const test::PelqctlRun run = test::runPelqctl({QStringLiteral("ping")}, input);
        // The code is 1 and not 2, as the command line is right and only its input is bad.
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY(!run.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPelqctlPing)
#include "tst_pelqctl_ping.moc"
