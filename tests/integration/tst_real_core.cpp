// The four servers of every body kind a panel sends, connected through a real V2Ray-family
// core on both ends, all on loopback: V2Ray serves the four servers; the client's own reader,
// connection service and engine run Debian's V2Ray 4 directly, as a user's client would;
// the servers' only way out leads to a local HTTPS target, so an answer proves the tunnel.
//
// Needs v2ray and v2ctl on the PATH (Debian's v2ray package); without them the test fails,
// unless PELQ_SKIP_REAL_CORE is set.
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "data/subscription/remnawave_format_parser.h"
#include "data/vpn/vpn_connection_service.h"
#include "data/vpn/vpn_core_locator.h"
#include "data/vpn/vpn_core_resolver.h"
#include "local_http_server.h"
#include "panel_bodies.h"
#include "platform/app_paths.h"
#include "platform/process_killer.h"
#include "recording_system_proxy.h"
#include "scoped_environment.h"
#include "test_tls.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

using namespace pelq;
using namespace std::chrono_literals;
namespace panel = pelq::test::panel;

namespace {

const QByteArray kTargetAnswer = R"({"success":true,"ip":"198.51.100.23","country":"Tunnelland"})";
constexpr int kClientSocksPort = 10808;

// A port nothing listens on: a free one, closed again.
int closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free loopback port");
    return probe.serverPort();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

bool alive(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
}

Json tlsStream(const char *network, const QString &certificate, const QString &key)
{
    Json stream = {
        {"network", network},
        {"security", "tls"},
        {"tlsSettings",
         {{"alpn", Json::array({"h2", "http/1.1"})},
          {"certificates", Json::array({{{"certificateFile", toStd(certificate)}, {"keyFile", toStd(key)}}})}}}};
    if (std::string_view(network) == "ws")
        stream["wsSettings"] = {{"path", toStd(panel::kWsPath)}};
    return stream;
}

Json inbound(const panel::Endpoint &at, const char *protocol, Json settings, Json stream)
{
    return {{"listen", toStd(at.address)},
            {"port", at.port},
            {"protocol", protocol},
            {"settings", std::move(settings)},
            {"streamSettings", std::move(stream)}};
}

// The server side: the four servers, whose every connection goes to the target whatever it
// asked for.
QByteArray serverConfig(const panel::Servers &servers, const QString &certificate, const QString &key, int targetPort)
{
    const auto vlessUser = [](const QString &id) {
        return Json{{"clients", Json::array({{{"id", toStd(id)}}})}, {"decryption", "none"}};
    };
    const Json inbounds = Json::array({
        inbound(servers.vlessTcp, "vless", vlessUser(panel::kUuidA), tlsStream("tcp", certificate, key)),
        inbound(servers.vlessWs, "vless", vlessUser(panel::kUuidB), tlsStream("ws", certificate, key)),
        inbound(servers.trojan, "trojan", {{"clients", Json::array({{{"password", toStd(panel::kTrojanPassword)}}})}},
                tlsStream("tcp", certificate, key)),
        inbound(servers.shadowsocks, "shadowsocks",
                {{"method", toStd(panel::kShadowsocksMethod)},
                 {"password", toStd(panel::kShadowsocksPassword)},
                 {"network", "tcp"}},
                {{"network", "tcp"}}),
    });
    const Json freedom = {{"protocol", "freedom"},
                          {"settings", {{"redirect", "127.0.0.1:" + std::to_string(targetPort)}}}};
    const Json config = {
        {"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds}, {"outbounds", Json::array({freedom})}};
    return json::indented(config).toUtf8();
}

QCoro::Task<QByteArray> fetchThroughSocks(QUrl url, QSslConfiguration ssl)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), kClientSocksPort));
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
    co_return reply->readAll();
}

}  // namespace

QString v2rayPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("v2ray"));
}

class TestRealCore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("v2ctl")).isEmpty()) {
            if (qEnvironmentVariableIsSet("PELQ_SKIP_REAL_CORE"))
                QSKIP("v2ray is not installed and PELQ_SKIP_REAL_CORE is set");
            QFAIL("v2ray and v2ctl are not on the PATH: install Debian's v2ray package (scripts/setup.sh does), "
                  "or set PELQ_SKIP_REAL_CORE=1 to skip this test");
        }
        QVERIFY(m_files.isValid());
        QVERIFY(m_target->start());

        // Four ports on two loopback addresses, so "address" and "port" both matter.
        m_servers = {.vlessTcp = {QStringLiteral("127.0.0.1"), closedPort()},
                     .vlessWs = {QStringLiteral("127.0.0.2"), closedPort()},
                     .trojan = {QStringLiteral("127.0.0.1"), closedPort()},
                     .shadowsocks = {QStringLiteral("127.0.0.2"), closedPort()}};
        // The servers are known by names that are not their addresses, as panels write them.
        const test::TestTls::Leaf leaf =
            test::TestTls::shared().issue({panel::kTlsNameA, panel::kTlsNameB, panel::kTlsNameC});
        const QString certificate = m_files.filePath(QStringLiteral("server.pem"));
        const QString key = m_files.filePath(QStringLiteral("server.key"));
        const QString config = m_files.filePath(QStringLiteral("server.json"));
        writeFile(certificate, leaf.certificate.toPem());
        writeFile(key, leaf.key.toPem());
        writeFile(config, serverConfig(m_servers, certificate, key, m_target->serverPort()));

        m_serverCore.setProgram(QStringLiteral("v2ray"));
        m_serverCore.setArguments({QStringLiteral("-config"), config});
        m_serverCore.setProcessChannelMode(QProcess::MergedChannels);
        // Goes with the test even when the test dies before its cleanup.
        m_serverCore.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_serverCore.start();
        QVERIFY2(m_serverCore.waitForStarted(5000), qPrintable(m_serverCore.errorString()));
        for (const panel::Endpoint &at :
             {m_servers.vlessTcp, m_servers.vlessWs, m_servers.trojan, m_servers.shadowsocks}) {
            QTRY_VERIFY2_WITH_TIMEOUT(listening(at), qPrintable(QString::fromUtf8(m_serverCore.readAll())), 5000);
        }
    }

    void cleanupTestCase()
    {
        if (m_serverCore.state() != QProcess::NotRunning) {
            m_serverCore.kill();
            m_serverCore.waitForFinished(5000);
        }
    }

    // The client reads what the core is from the core itself, and writes for it.
    void namesTheCore()
    {
        const CoreInfo core = blockingWait(VpnCoreLocator::identify(v2rayPath()));
        QCOMPARE(core.kind, CoreInfo::Kind::v2ray);
        QVERIFY2(core.version.startsWith(u"4."), qPrintable(core.version));

        // A REALITY server is refused by name, before the core could run it as a plain one.
        QTemporaryDir support;
        const test::ScopedEnvironment environment{{"PELQ_CORE", v2rayPath().toUtf8()}};
        VpnConnectionService::Dependencies dependencies;
        dependencies.proxyService =
            std::make_shared<SystemProxyService>(std::make_shared<test::RecordingSystemProxy>());
        dependencies.paths = std::make_shared<StandardAppPaths>(
            QStringList{}, support.path(), StandardAppPaths::CoreLookup{QStringList{}, QStringList{}});
        VpnConnectionService service(std::move(dependencies));
        QStringList errors;
        connect(&service, &VpnConnectionService::errorOccurred, this,
                [&errors](const QString &text) { errors << text; });
        VpnServer reality;
        reality.id = reality.name = QStringLiteral("R");
        reality.shareUri = QStringLiteral("vless://u@127.0.0.1:1?security=reality&pbk=k&sni=a.example");
        QVERIFY_THROWS_EXCEPTION(StateError, blockingWait(service.connect(reality, AppSettings{})));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(kNeedsXrayCore + QStringLiteral(": сервер использует REALITY")),
                 qPrintable(errors.first()));
        QCOMPARE(service.state(), VpnConnectionState::error);
    }

    // Body kind x server: each row is read by the client's reader and connected by its
    // connection service, then a request goes through the tunnel and back.
    void connectsThroughTheCore_data()
    {
        QTest::addColumn<panel::BodyKind>("kind");
        QTest::addColumn<QString>("server");
        const QList<std::pair<const char *, panel::BodyKind>> kinds{
            {"share links", panel::BodyKind::shareLinks},
            {"xray profiles", panel::BodyKind::xrayProfiles},
            {"xray profiles, flat settings", panel::BodyKind::xrayFlatProfiles},
            {"sing-box", panel::BodyKind::singBox},
            {"mihomo", panel::BodyKind::mihomo},
        };
        const QList<std::pair<const char *, QString>> servers{
            {"vless tcp tls", QStringLiteral("A")},
            {"vless ws tls", QStringLiteral("B")},
            {"trojan", QStringLiteral("C")},
            {"shadowsocks", QStringLiteral("D")},
        };
        for (const auto &[kindName, kind] : kinds) {
            for (const auto &[serverName, server] : servers)
                QTest::addRow("%s: %s", kindName, serverName) << kind << server;
        }
    }
    void connectsThroughTheCore()
    {
        QFETCH(panel::BodyKind, kind);
        QFETCH(QString, server);
        const VpnServerList listed = RemnawaveFormatParser().parse(panel::body(kind, m_servers));
        const auto found = std::find_if(listed.cbegin(), listed.cend(),
                                        [&server](const VpnServer &candidate) { return candidate.name == server; });
        QVERIFY2(found != listed.cend(), "the server is not listed");

        // A port nothing listens on: only the server side's way out reaches the target.
        const QUrl unreachable(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort()));
        QTemporaryDir support;
        QVERIFY(support.isValid());
        // The client core trusts the test's authority the way Go programs take extra roots.
        const test::ScopedEnvironment environment{{"PELQ_CORE", v2rayPath().toUtf8()},
                                                  {"SSL_CERT_FILE", test::TestTls::shared().authorityPath.toUtf8()}};
        VpnConnectionService::Dependencies dependencies;
        PublicIpService::Options options;
        options.ssl = test::TestTls::shared().clientConfiguration();
        dependencies.ipService = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(unreachable)}, options);
        dependencies.proxyService =
            std::make_shared<SystemProxyService>(std::make_shared<test::RecordingSystemProxy>());
        dependencies.paths = std::make_shared<StandardAppPaths>(
            QStringList{}, support.path(), StandardAppPaths::CoreLookup{QStringList{}, QStringList{}});
        dependencies.processes = std::make_shared<SystemProcessKiller>();
        VpnConnectionService service(std::move(dependencies), {.pollInterval = 200ms});
        QStringList errors;
        QList<VpnSessionStats> stats;
        connect(&service, &VpnConnectionService::errorOccurred, this,
                [&errors](const QString &text) { errors << text; });
        connect(&service, &VpnConnectionService::statsChanged, this,
                [&stats](const VpnSessionStats &record) { stats << record; });

        try {
            blockingWait(service.connect(*found, AppSettings{}));
        } catch (const std::exception &) {
            // Reported through errorOccurred, checked next.
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QVERIFY2(service.state() == VpnConnectionState::connected,
                 qPrintable(QStringLiteral("the core said: ") + service.recentCoreLogs().join(u'\n')));
        // The tunnel check went through the core to the target.
        QCOMPARE(stats.first().publicIp, QStringLiteral("198.51.100.23"));
        QFile pidFile(QDir(support.path()).filePath(QStringLiteral("pelq/runtime/xrayCore.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 clientCore = pidFile.readAll().toLongLong();
        QVERIFY(clientCore > 0 && alive(clientCore));

        // The other inbound carries traffic too, and the core counts it from its first count on.
        QTRY_VERIFY_WITH_TIMEOUT(stats.size() >= 2, 5000);
        QCOMPARE(blockingWait(fetchThroughSocks(unreachable, test::TestTls::shared().clientConfiguration())),
                 kTargetAnswer);
        QTRY_VERIFY_WITH_TIMEOUT(stats.last().downloadBytes >= kTargetAnswer.size(), 5000);

        blockingWait(service.disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(clientCore), 5000);
    }

private:
    static bool listening(const panel::Endpoint &at)
    {
        QTcpSocket socket;
        socket.connectToHost(at.address, quint16(at.port));
        return socket.waitForConnected(200);
    }

    QTemporaryDir m_files;
    std::unique_ptr<test::LocalHttpServer> m_target = [] {
        auto target = std::make_unique<test::LocalHttpServer>();
        target->useTls();
        target->setHandler([](const test::RecordedRequest &) { return test::ScriptedResponse::json(kTargetAnswer); });
        return target;
    }();
    panel::Servers m_servers;
    QProcess m_serverCore;
};

QTEST_MAIN(TestRealCore)
#include "tst_real_core.moc"
