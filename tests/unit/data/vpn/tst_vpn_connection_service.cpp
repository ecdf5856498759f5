// VpnConnectionService end to end: the stand-in core as a real child process, a real HTTPS
// public-IP endpoint on 127.0.0.1 reached through the core's local inbound, short waits.
#include "app/providers.h"
#include "build_config.h"
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/subscription/remnawave_format_parser.h"
#include "data/vpn/config/core_config.h"
#include "data/vpn/engines/xray_engine.h"
#include "data/vpn/vpn_connection_service.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "panel_bodies.h"
#include "platform/app_paths.h"
#include "platform/process_killer.h"
#include "recording_system_proxy.h"
#include "scoped_environment.h"
#include "test_tls.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

// Drives VpnConnectionService through whole sessions and checks the order of its states,
// statistics and errors together with the system-proxy calls and the processes found in /proc. A
// Harness wires the service to temporary folders, a local endpoint and a recording proxy. Tests
// steer a session from two sides: by what the endpoint answers, and by environment variables that
// a core gets when it is started. blockingWait waits for one task, while QTRY polls for what the
// service does on its own, such as a reconnect. The static rules chooseMode and trafficCounters
// are tested without a session.
const QString kFakeCore = QStringLiteral(PELQ_FAKE_CORE_PATH);
// Compared as a whole. Unlike the errors of a failed attempt, it carries no "Bad state: " prefix.
const QString kGaveUp = QStringLiteral("Ядро остановилось. Превышено число попыток переподключения.");
const QByteArray kGeoAnswer = R"({"success":true,"ip":"203.0.113.7","country":"Germany"})";

// Limits both the stop grace and a statistics query to one second, so a core that does not react
// holds a test up only briefly. An XrayEngine is returned for TUN sessions too.
class ShortResolver final : public VpnCoreResolver {
public:
    std::unique_ptr<VpnEngine> resolve() const override
    {
        return std::make_unique<XrayEngine>(XrayEngine::Timing{.stopGrace = 1s, .statsTimeout = 1s});
    }
};

// A plain share link without any profile; tests add profiles to the copy they get. Its country is
// "Германия" where the endpoint says "Germany", so a test can tell which of the two was published.
VpnServer vlessServer()
{
    VpnServer server;
    server.id = QStringLiteral("de-1");
    server.name = QStringLiteral("Frankfurt");
    server.countryCode = QStringLiteral("de");
    server.countryName = QStringLiteral("Германия");
    server.shareUri =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@de.example.net:443?security=reality&pbk=k");
    return server;
}

// Follows the keys down and returns an empty string as soon as one is missing or the value on the
// way is not an object. Strings come back without quotes, null as empty and anything else as
// compact JSON: port 443 becomes 443, an ALPN list becomes ["h2","http/1.1"].
QString textAt(const Json &object, std::initializer_list<const char *> path)
{
    const Json *at = &object;
    for (const char *key : path) {
        // The key has to be checked first, because operator[] on a const object requires it to
        // exist.
        if (!at->is_object() || !at->contains(key))
            return {};
        at = &(*at)[key];
    }
    if (at->is_string())
        return QString::fromStdString(at->get<std::string>());
    return at->is_null() ? QString() : json::compact(*at);
}

// What decides whether the core reaches the server: the proxy outbound of the configuration
// that runs, in one line.
QString proxySummary(const QString &configText)
{
    const Json config = json::parse(configText);
    for (const Json &outbound : config["outbounds"]) {
        if (textAt(outbound, {"tag"}) != u"proxy")
            continue;
        const Json &settings = outbound["settings"];
        // Two layouts occur: "vnext" keeps the credentials in a list of users below the server,
        // "servers" keeps them in the server object itself. Only the first entry of each list is
        // read.
        const bool users = settings.contains("vnext");
        const Json &server = users ? settings["vnext"][0] : settings["servers"][0];
        const Json credentials = users ? server["users"][0] : server;
        const Json stream = outbound.value("streamSettings", Json::object());
        const QString security = textAt(stream, {"security"});
        // Without any security the tlsSettings key is looked up and not found, which leaves the
        // three fields read from it empty.
        const char *securityKey = security == u"reality" ? "realitySettings" : "tlsSettings";
        // An empty field still takes its place between two spaces, so positions stay fixed: a
        // Trojan line ends in four spaces for the missing fingerprint, ALPN, path and Host. Id,
        // method and password share one field without a separator, so aes-256-gcm and sspass read
        // aes-256-gcmsspass. A missing network is written as tcp and a missing security as none.
        return QStringList{
            textAt(outbound, {"protocol"}),
            textAt(server, {"address"}) + u':' + textAt(server, {"port"}),
            textAt(credentials, {"id"}) + textAt(credentials, {"method"}) + textAt(credentials, {"password"}),
            textAt(credentials, {"flow"}),
            textAt(stream, {"network"}).isEmpty() ? QStringLiteral("tcp") : textAt(stream, {"network"}),
            security.isEmpty() ? QStringLiteral("none") : security,
            textAt(stream, {securityKey, "serverName"}),
            textAt(stream, {securityKey, "fingerprint"}),
            textAt(stream, {securityKey, "alpn"}),
            textAt(stream, {"wsSettings", "path"}),
            textAt(stream, {"wsSettings", "headers", "Host"}),
        }
            .join(u' ');
    }
    return QStringLiteral("no proxy outbound");
}

// A process that has exited but is not yet reaped keeps its /proc entry with state Z, so the entry
// alone does not prove that it lives.
bool alive(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
}

// Live processes running the given executable.
QList<qint64> processesOf(const QString &executable)
{
    QList<qint64> found;
    SystemProcessKiller processes;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || !alive(pid))
            continue;
        // The path is optional, since a process can end between the check above and this call.
        const auto path = processes.executablePath(pid);
        if (path && sameExecutable(*path, executable))
            found.append(pid);
    }
    return found;
}

// Both parameters are taken by value: they then live in the coroutine's frame and stay valid
// across co_await, even when the caller passed temporaries.
QCoro::Task<int> fetchThroughProxy(QUrl url, QSslConfiguration ssl)
{
    QNetworkAccessManager manager;
    // 10809 is the port that the service hands to the system proxy in these sessions, so the
    // request takes the route a browser would.
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 10809));
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    // Declared after the manager so that the reply is destroyed first; the manager owns its
    // replies and would otherwise delete this one too.
    std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
    co_return int(reply->readAll().size());
}

// One service over a temporary application-support folder, with the stand-in core as the
// packaged asset and every callback recorded in order.
struct Harness {
    QTemporaryDir support;
    QTemporaryDir assets;
    // The only endpoint of the lookup service, so the number of recorded requests equals the
    // number of lookups that reached it.
    std::unique_ptr<test::LocalHttpServer> endpoint = test::LocalHttpServer::httpsAnswering(kGeoAnswer);
    std::shared_ptr<test::RecordingSystemProxy> proxy = std::make_shared<test::RecordingSystemProxy>();
    std::unique_ptr<VpnConnectionService> service;
    QStringList events;  // "state:connected", "stats", "error:…"
    QList<VpnConnectionState> states;
    QList<VpnSessionStats> stats;
    QStringList errors;

    // withAsset = false leaves the asset folder without a core, for the test of the missing-core
    // message.
    explicit Harness(VpnConnectionService::Timing timing = fastTiming(), bool withAsset = true)
    {
        if (withAsset) {
            QDir(assets.path()).mkpath(QStringLiteral("assets/bin"));
            QFile::copy(kFakeCore, assetPath());
        }
        // The service runs with the real process killer and real paths; the desktop's proxy
        // settings are replaced by the recorder, so running the tests does not change them.
        VpnConnectionService::Dependencies dependencies;
        dependencies.coreResolver = std::make_shared<ShortResolver>();
        PublicIpService::Options options;
        options.ssl = test::TestTls::shared().clientConfiguration();
        options.stepTimeout = 2s;
        options.connectTimeout = 2s;
        dependencies.ipService = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(endpoint->url())}, options);
        dependencies.proxyService = std::make_shared<SystemProxyService>(proxy);
        // No PATH: a core installed on this machine must not stand in for the packaged one.
        dependencies.paths = std::make_shared<StandardAppPaths>(
            QStringList{assets.path()}, support.path(),
            StandardAppPaths::CoreLookup{{assets.filePath(QStringLiteral("assets/bin"))}, QStringList{}});
        dependencies.processes = std::make_shared<SystemProcessKiller>();
        service = std::make_unique<VpnConnectionService>(std::move(dependencies), timing);
        // Connected before any attempt, so the first "connecting" is recorded as well. The
        // handlers capture this, so a Harness has to stay at the address where it was built.
        QObject::connect(service.get(), &VpnConnectionService::stateChanged, [this](VpnConnectionState state) {
            events.append(QStringLiteral("state:") + vpnConnectionStateName(state));
            states.append(state);
        });
        QObject::connect(service.get(), &VpnConnectionService::statsChanged, [this](const VpnSessionStats &record) {
            events.append(QStringLiteral("stats"));
            stats.append(record);
        });
        QObject::connect(service.get(), &VpnConnectionService::errorOccurred, [this](const QString &text) {
            // The shared list gets the bare word and errors gets the text, so order and wording
            // can be checked separately.
            events.append(QStringLiteral("error"));
            errors.append(text);
        });
    }
    ~Harness()
    {
        // Runs before any member is destroyed. The lists are declared after the service and go
        // first, so the signals of this disconnect must arrive while they still exist.
        if (service)
            blockingWait(service->disconnect());
    }

    // Ten tries 50 ms apart keep a failing health check short, and the 200 ms poll yields several
    // statistics records within a second.
    static VpnConnectionService::Timing fastTiming()
    {
        return {.healthCheckInterval = 50ms, .healthCheckTries = 10, .reconnectDelay = 300ms, .pollInterval = 200ms};
    }
    // Every later lookup gets this answer.
    void answer(int status, const QByteArray &json)
    {
        // Captured by value below, because the handler is called long after this function has
        // returned.
        const test::ScriptedResponse response = test::ScriptedResponse::json(json, status);
        endpoint->setHandler([response](const test::RecordedRequest &) { return response; });
    }
    QString assetPath() const { return assets.filePath(QStringLiteral("assets/bin/") + build::coreFileName()); }
    QString workDir() const { return support.filePath(QStringLiteral("pelq/runtime")); }
    // The copy in the work folder is what runs, not the asset, so process checks look for this
    // path.
    QString corePath() const { return QDir(workDir()).filePath(build::coreFileName()); }
    QString pidFile(const char *name) const { return QDir(workDir()).filePath(QString::fromLatin1(name)); }
    // Empty when there is no such file. A file without a number gives 0, since toLongLong reports
    // a failed conversion that way.
    std::optional<qint64> recordedPid(const char *name = "xrayCore.pid") const
    {
        QFile file(pidFile(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll().toLongLong();
    }
    // Blocks until the attempt has ended and lets its exception through to the test.
    void connect(const VpnServer &server = vlessServer(), const AppSettings &settings = {})
    {
        blockingWait(service->connect(server, settings));
    }
};

}  // namespace

class TestVpnConnectionService : public QObject {
    Q_OBJECT
private slots:
    // --- Pure rules ---

    void chooseMode_data()
    {
        QTest::addColumn<QString>("profile");  // "xray", "singbox", "converted" or ""
        QTest::addColumn<VpnEngineType>("setEngine");
        QTest::addColumn<ConnectionMode>("setMode");
        QTest::addColumn<VpnEngineType>("engine");
        QTest::addColumn<ConnectionMode>("mode");
        QTest::addColumn<std::optional<int>>("port");
        using E = VpnEngineType;
        using M = ConnectionMode;
        // A profile outranks the engine setting: an Xray profile runs on Xray although sing-box is
        // set. Xray in turn means proxy mode on port 10809, so the TUN setting has no effect.
        QTest::newRow("xray profile ignores tun")
            << QStringLiteral("xray") << E::singBox << M::tun << E::xrayCore << M::proxy << std::optional<int>(10809);
        // Here the mode setting counts. TUN needs no local proxy, so the port is empty; the next
        // row has the same profile in proxy mode and gets 10808.
        QTest::newRow("sing-box profile, tun")
            << QStringLiteral("singbox") << E::xrayCore << M::tun << E::singBox << M::tun << std::optional<int>();
        QTest::newRow("sing-box profile, proxy") << QStringLiteral("singbox") << E::xrayCore << M::proxy << E::singBox
                                                 << M::proxy << std::optional<int>(10808);
        // A sing-box entry the readers converted runs its Xray outbound.
        QTest::newRow("converted sing-box entry, tun") << QStringLiteral("converted") << E::xrayCore << M::tun
                                                       << E::xrayCore << M::proxy << std::optional<int>(10809);
        // Without a profile the engine setting decides: Xray turns TUN into proxy mode, while
        // sing-box in the next row keeps it.
        QTest::newRow("link, xray engine, tun")
            << QString() << E::xrayCore << M::tun << E::xrayCore << M::proxy << std::optional<int>(10809);
        QTest::newRow("link, sing-box engine, tun")
            << QString() << E::singBox << M::tun << E::singBox << M::tun << std::optional<int>();
    }
    void chooseMode()
    {
        QFETCH(QString, profile);
        QFETCH(VpnEngineType, setEngine);
        QFETCH(ConnectionMode, setMode);
        QFETCH(VpnEngineType, engine);
        QFETCH(ConnectionMode, mode);
        QFETCH(std::optional<int>, port);
        VpnServer server = vlessServer();
        if (profile == QLatin1String("xray"))
            server.xrayProfileJson = QStringLiteral("{}");
        if (profile == QLatin1String("singbox") || profile == QLatin1String("converted"))
            server.singboxProfileJson = QStringLiteral("{}");
        // "converted" has passed the branch above as well, so such a server has both a sing-box
        // profile and an Xray outbound, and the outbound has to win.
        if (profile == QLatin1String("converted"))
            server.xrayOutboundJson = QStringLiteral(R"({"protocol":"vless"})");
        server.xrayProfileJson = server.xrayProfileJson.value_or(QString());  // empty counts as none
        AppSettings settings;
        settings.vpnEngine = setEngine;
        settings.connectionMode = setMode;
        const VpnConnectionService::Mode chosen = VpnConnectionService::chooseMode(server, settings);
        QCOMPARE(chosen.engineType, engine);
        QCOMPARE(chosen.connectionMode, mode);
        // The optional proxy is reduced to its port so that TUN rows can expect nullopt. A
        // mismatch leaves the test here, which is why *port may be read below once a proxy is
        // present.
        QCOMPARE(chosen.proxy ? std::optional<int>(chosen.proxy->port) : std::nullopt, port);
        // The kind follows the port the system proxy is pointed at.
        if (chosen.proxy)
            QCOMPARE(chosen.proxy->kind == LocalProxy::Kind::socks, *port == 10808);
    }

    void trafficCounters_data()
    {
        QTest::addColumn<TrafficSample>("baseline");
        QTest::addColumn<std::optional<TrafficSample>>("previous");
        QTest::addColumn<std::optional<qint64>>("elapsedMs");
        QTest::addColumn<TrafficSample>("sample");
        QTest::addColumn<QList<qint64>>("expected");  // down, up, down/s, up/s
        const qint64 max = std::numeric_limits<qint64>::max();
        // Without a previous sample there is nothing to compute a speed from, and a sample equal
        // to the baseline gives totals of 0.
        QTest::newRow("first tick") << TrafficSample{100, 50} << std::optional<TrafficSample>()
                                    << std::optional<qint64>() << TrafficSample{100, 50} << QList<qint64>{0, 0, 0, 0};
        // Totals count from the baseline and speeds from the previous sample: 2100 - 100 = 2000
        // and 800 - 50 = 750 bytes; (2100 - 1100) / 0.5 s = 2000 and (800 - 550) / 0.5 s = 500
        // bytes per second.
        QTest::newRow("half a second") << TrafficSample{100, 50}
                                       << std::optional<TrafficSample>(TrafficSample{1100, 550})
                                       << std::optional<qint64>(500) << TrafficSample{2100, 800}
                                       << QList<qint64>{2000, 750, 2000, 500};
        // 10 bytes in 3 s are 3.33 per second and become 3; 2 bytes in 3 s become 0.
        QTest::newRow("fraction truncated")
            << TrafficSample{} << std::optional<TrafficSample>(TrafficSample{0, 0}) << std::optional<qint64>(3000)
            << TrafficSample{10, 2} << QList<qint64>{10, 2, 3, 0};
        // Samples below both the baseline and the previous value would give negative numbers;
        // totals and speeds are 0 instead.
        QTest::newRow("counters went back")
            << TrafficSample{1000, 1000} << std::optional<TrafficSample>(TrafficSample{1500, 1500})
            << std::optional<qint64>(1000) << TrafficSample{10, 20} << QList<qint64>{0, 0, 0, 0};
        // Dividing by 0 ms is avoided by reporting speed 0, while the totals of 9 bytes still
        // count.
        QTest::newRow("no time passed") << TrafficSample{} << std::optional<TrafficSample>(TrafficSample{1, 1})
                                        << std::optional<qint64>(0) << TrafficSample{9, 9} << QList<qint64>{9, 9, 0, 0};
        // max - (-max) does not fit into 64 signed bits, and scaling the difference from 1 ms to a
        // second makes it larger still. Both the total and the speed have to stop at 2^62 and not
        // wrap around.
        QTest::newRow("clamped to 2^62") << TrafficSample{-max, 0}
                                         << std::optional<TrafficSample>(TrafficSample{-max, 0})
                                         << std::optional<qint64>(1) << TrafficSample{max, 0}
                                         << QList<qint64>{qint64(1) << 62, 0, qint64(1) << 62, 0};
    }
    void trafficCounters()
    {
        QFETCH(TrafficSample, baseline);
        QFETCH(std::optional<TrafficSample>, previous);
        QFETCH(std::optional<qint64>, elapsedMs);
        QFETCH(TrafficSample, sample);
        QFETCH(QList<qint64>, expected);
        const auto c = VpnConnectionService::trafficCounters(baseline, previous, elapsedMs, sample);
        // The extra parentheses keep the commas inside the braces from being read as macro
        // arguments.
        QCOMPARE((QList<qint64>{c.downloadBytes, c.uploadBytes, c.downloadSpeed, c.uploadSpeed}), expected);
    }

    // --- A session ---

    void connectsAndPublishes()
    {
        Harness h;
        h.connect();
        // The record with the address comes before the connected state, so a listener that reacts
        // to connected already has it.
        QCOMPARE(h.events, (QStringList{QStringLiteral("state:connecting"), QStringLiteral("stats"),
                                        QStringLiteral("state:connected")}));
        const VpnSessionStats &session = h.stats.first();
        QCOMPARE(session.publicIp, QStringLiteral("203.0.113.7"));
        QCOMPARE(session.country, QStringLiteral("Germany"));
        QVERIFY(session.startedAt && qAbs(session.startedAt->secsTo(QDateTime::currentDateTime())) < 5);
        QCOMPARE(h.proxy->operations, QStringList{QStringLiteral("enable 10809")});
        // The lookup went through the core's HTTP inbound, with the client's user agent.
        QCOMPARE(h.endpoint->requests().first().header("User-Agent"), "PELQ-VPN/1.0");
        const auto pid = h.recordedPid();
        QVERIFY(pid && alive(*pid));
        // Exactly one process runs from the work folder, and it is the one named in the pid file.
        QCOMPARE(processesOf(h.corePath()), QList<qint64>{*pid});

        // The first tick has speeds 0; traffic through the tunnel shows up as bytes and speed.
        QTRY_VERIFY(h.stats.size() >= 2);
        QCOMPARE(h.stats[1].downloadSpeed, 0);
        QCOMPARE(h.stats[1].uploadSpeed, 0);
        QCOMPARE(h.stats[1].publicIp, session.publicIp);
        // Gives the core some traffic to count: the endpoint is asked once more, this time through
        // the core's inbound.
        blockingWait(fetchThroughProxy(h.endpoint->url(), test::TestTls::shared().clientConfiguration()));
        // A speed covers the time between two polls, so it is above 0 only in the tick that
        // includes the fetch. The wait has to catch that record before the next one, 200 ms later,
        // takes its place.
        QTRY_VERIFY(h.stats.last().downloadBytes > 0 && h.stats.last().downloadSpeed > 0
                    && h.stats.last().uploadSpeed > 0);

        // Emptied so that the next comparison holds the events of the disconnect alone.
        h.events.clear();
        blockingWait(h.service->disconnect());
        // The cleared record is published before the state changes.
        QCOMPARE(h.events, (QStringList{QStringLiteral("stats"), QStringLiteral("state:disconnected")}));
        QCOMPARE(h.stats.last(), VpnSessionStats{});
        QCOMPARE(h.proxy->operations.last(), QStringLiteral("disable"));
        QTRY_VERIFY(!alive(*pid));
        // The count is taken after the disconnect; the 500 ms that follow would hold two more
        // polls at 200 ms.
        const int published = int(h.stats.size());
        blockingWait(QCoro::sleepFor(500ms));
        QCOMPARE(h.stats.size(), published);  // polling stopped
    }

    // --- What a panel sends, run through the core ---

    // Every body kind gives the same four proxy outbounds, and each configuration runs in the
    // core and carries the tunnel check.
    void everyBodyKindConnects_data()
    {
        QTest::addColumn<QString>("body");
        using test::panel::BodyKind;
        // One list of servers is written in each format, so any difference between the rows comes
        // from the format and its parser.
        const test::panel::Servers servers = test::panel::documentationServers();
        QTest::addRow("share links") << test::panel::body(BodyKind::shareLinks, servers);
        QTest::addRow("xray profiles") << test::panel::body(BodyKind::xrayProfiles, servers);
        QTest::addRow("xray profiles, flat settings") << test::panel::body(BodyKind::xrayFlatProfiles, servers);
        QTest::addRow("sing-box") << test::panel::body(BodyKind::singBox, servers);
        QTest::addRow("mihomo") << test::panel::body(BodyKind::mihomo, servers);
    }
    void everyBodyKindConnects()
    {
        QFETCH(QString, body);
        // One line per server in the field order of proxySummary. Runs of spaces stand for empty
        // fields and must be kept as they are.
        const QStringList expected{
            QStringLiteral("vless 203.0.113.10:443 %1  tcp tls a.example.com chrome [\"h2\",\"http/1.1\"]  ")
                .arg(test::panel::kUuidA),
            QStringLiteral("vless 203.0.113.11:443 %1  ws tls b.example.com   /ws b.example.com")
                .arg(test::panel::kUuidB),
            QStringLiteral("trojan 203.0.113.12:443 secret  tcp tls c.example.com    "),
            QStringLiteral("shadowsocks 203.0.113.13:8388 aes-256-gcmsspass  tcp none     "),
        };
        const VpnServerList servers = RemnawaveFormatParser().parse(body);
        QStringList summaries;
        for (const VpnServer &server : servers) {
            // A body can also hold servers that the core cannot run, such as the hysteria2 entry
            // at the end of the sing-box one; these are left out here and in the loop below.
            if (server.isSupported())
                summaries.append(proxySummary(CoreConfig::text(server, AppSettings{}, CoreInfo{})));
        }
        // Compared before any core starts, so a parser error shows up as a text difference and not
        // as a failed connection.
        QCOMPARE(summaries, expected);

        // One service takes all servers in turn, so each connect after the first also shows that a
        // session can follow a disconnect.
        Harness h;
        for (const VpnServer &server : servers) {
            if (!server.isSupported())
                continue;
            // Cleared per server so that the failure message holds only the errors of the server
            // it names.
            h.errors.clear();
            h.connect(server);
            QVERIFY2(h.errors.isEmpty(), qPrintable(server.name + QStringLiteral(": ") + h.errors.join(u'\n')));
            QCOMPARE(h.service->state(), VpnConnectionState::connected);
            blockingWait(h.service->disconnect());
        }
    }

    // Nothing is switched on for a server that cannot be tunnelled: the core does not start
    // and the system proxy is not touched.
    void refusedBeforeAnythingStarts_data()
    {
        QTest::addColumn<VpnServer>("server");
        QTest::addColumn<QString>("message");
        // The profile does contain a vless outbound, but its routing rule sends both inbounds to
        // the outbound tagged "proxy", which is of type freedom. Looking for a VPN protocol among
        // the outbounds would miss this; the check has to follow the route.
        VpnServer freedom = vlessServer();
        freedom.xrayProfileJson = QStringLiteral(
            R"({"inbounds":[{"tag":"socks","port":10808,"protocol":"socks"},{"tag":"http","port":10809,"protocol":"http"}],)"
            R"("outbounds":[{"tag":"proxy","protocol":"freedom"},{"tag":"vless-out","protocol":"vless","settings":{"vnext":[]}}],)"
            R"("routing":{"rules":[{"type":"field","inboundTag":["socks","http"],"outboundTag":"proxy"}]}})");
        QTest::addRow("profile routed to freedom")
            << freedom
            << QStringLiteral(
                   "Bad state: Конфигурация сервера отправляет трафик мимо VPN (исходящий «proxy» типа «freedom»). "
                   "Подключение отменено, выберите другой сервер.");
        const VpnServerList singbox = RemnawaveFormatParser().parse(
            test::panel::body(test::panel::BodyKind::singBox, test::panel::documentationServers()));
        QTest::addRow("hysteria2 from sing-box")
            << singbox.last()
            << QStringLiteral(
                   "Bad state: Тип сервера «hysteria2» не поддерживается ядром Xray. Выберите другой сервер.");
        // Unescaped, the plugin parameter reads obfs-local;obfs=http. The message names only the
        // part before the semicolon.
        const auto plugin = RemnawaveFormatParser().parse(
            QStringLiteral("ss://YWVzLTI1Ni1nY206cA@203.0.113.9:8388/?plugin=obfs-local%3Bobfs%3Dhttp#P"));
        QTest::addRow("shadowsocks plugin")
            << plugin.value(0)
            << QStringLiteral(
                   "Bad state: Плагин Shadowsocks «obfs-local» не поддерживается ядром Xray. Выберите другой сервер.");
    }
    void refusedBeforeAnythingStarts()
    {
        QFETCH(VpnServer, server);
        QFETCH(QString, message);
        Harness h;
        // The failure is reported twice, as an exception to the caller and through errorOccurred,
        // which the next line checks.
        QVERIFY_THROWS_EXCEPTION(StateError, h.connect(server));
        QCOMPARE(h.errors, QStringList{message});
        QCOMPARE(h.states.last(), VpnConnectionState::error);
        // Only "enable" is looked for: a "disable" during clean-up is allowed, since it switches
        // nothing on.
        QVERIFY(h.proxy->operations.filter(QStringLiteral("enable")).isEmpty());
        QCOMPARE(h.recordedPid(), std::nullopt);
        QVERIFY(processesOf(h.corePath()).isEmpty());
    }

    void countryFallback_data()
    {
        QTest::addColumn<std::optional<QString>>("countryName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server's country name")
            << std::optional<QString>(QStringLiteral("Германия")) << QStringLiteral("Германия");
        // Without a country name the code is used in upper case: the server's "de" is shown as
        // "DE".
        QTest::newRow("server's code") << std::optional<QString>() << QStringLiteral("DE");
    }
    void countryFallback()
    {
        QFETCH(std::optional<QString>, countryName);
        QFETCH(QString, expected);
        Harness h;
        // The answer is valid but names no country, so the service has to take it from the server
        // entry.
        h.answer(200, R"({"success":true,"ip":"198.51.100.2"})");
        VpnServer server = vlessServer();
        server.countryName = countryName;
        h.connect(server);
        QCOMPARE(h.stats.first().country, expected);
    }

    void healthCheckFailure()
    {
        // Set before the connect so that the started core inherits it. The output ends in a
        // newline, yet the error has to quote "last core line" and not the empty rest after it.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_STDOUT", "first line\nlast core line\n"}};
        // The interval also bounds the wait for the core's inbound before the first try: long
        // enough here for a loaded machine, so every try reaches the lookup.
        Harness h(
            {.healthCheckInterval = 700ms, .healthCheckTries = 3, .reconnectDelay = 300ms, .pollInterval = 200ms});
        // Each lookup fails while the core stays up, so the tries run out without a reconnect.
        h.answer(500, "{}");
        try {
            h.connect();
            QFAIL("the attempt did not fail");
        } catch (const StateError &error) {
            QCOMPARE(error.displayText(),
                     QStringLiteral("Bad state: Не удалось установить соединение. last core line"));
        }
        QCOMPARE(h.endpoint->requests().size(), 3);  // ten tries in the product, three here
        // The state is already error when the error text is sent, so a handler of errorOccurred
        // that reads the state finds it up to date.
        QCOMPARE(h.events, (QStringList{QStringLiteral("state:connecting"), QStringLiteral("stats"),
                                        QStringLiteral("state:error"), QStringLiteral("error")}));
        QCOMPARE(h.errors, QStringList{QStringLiteral("Bad state: Не удалось установить соединение. last core line")});
        // The proxy is switched on before the tunnel has been checked, so a failed check has to
        // switch it off again.
        QCOMPARE(h.proxy->operations, (QStringList{QStringLiteral("enable 10809"), QStringLiteral("disable")}));
        QTRY_VERIFY(processesOf(h.corePath()).isEmpty());
    }

    void coreExitReconnects()
    {
        // 700 ms leave time for the first connect to succeed; the exit then hits a connected
        // session.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "700"}};
        Harness h;
        h.connect();
        // A running process keeps the environment it was started with, so clearing it affects only
        // the core started by the reconnect.
        env.clear();  // the next core stays
        const qint64 first = *h.recordedPid();
        QTRY_COMPARE(h.states.size(), 5);
        QCOMPARE(h.states, (QList<VpnConnectionState>{VpnConnectionState::connecting, VpnConnectionState::connected,
                                                      VpnConnectionState::reconnecting, VpnConnectionState::connecting,
                                                      VpnConnectionState::connected}));
        // A successful reconnect sets the counter back, so a later loss has its full number of
        // attempts again.
        QCOMPARE(h.service->reconnectAttempts(), 0);
        QVERIFY(h.errors.isEmpty());
        QVERIFY(*h.recordedPid() != first);
        QCOMPARE(processesOf(h.corePath()), QList<qint64>{*h.recordedPid()});
        // Two enables and no disable between them: the system proxy keeps pointing at the local
        // port while the core is replaced.
        QCOMPARE(h.proxy->operations, (QStringList{QStringLiteral("enable 10809"), QStringLiteral("enable 10809")}));
    }

    // Cores that die before their tunnel is checked: three reconnects, then the service gives up.
    void threeExitsInARowGiveUp()
    {
        // After 10 ms the core is gone long before the endpoint's delayed answer, so no attempt
        // reaches connected and the counter is not set back.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "10"}};
        Harness h(
            {.healthCheckInterval = 300ms, .healthCheckTries = 10, .reconnectDelay = 100ms, .pollInterval = 200ms});
        // The first check starts as soon as the inbound listens; its answer comes after the core is gone.
        test::ScriptedResponse late = test::ScriptedResponse::json(kGeoAnswer);
        late.delay = 300ms;
        h.endpoint->setHandler([late](const test::RecordedRequest &) { return late; });
        h.connect();  // superseded by the first exit: no failure of its own
        QTRY_COMPARE(h.states.value(h.states.size() - 1), VpnConnectionState::error);
        using S = VpnConnectionState;
        // The first attempt plus three reconnects make four "connecting" and three "reconnecting";
        // the fourth exit ends in error.
        QCOMPARE(h.states, (QList<S>{S::connecting, S::reconnecting, S::connecting, S::reconnecting, S::connecting,
                                     S::reconnecting, S::connecting, S::error}));
        // A single error for the whole series; the exits in between report nothing.
        QCOMPARE(h.errors, QStringList{kGaveUp});
        QCOMPARE(h.proxy->operations.last(), QStringLiteral("disable"));
        QCOMPARE(h.stats.last(), VpnSessionStats{});
        // Five times the reconnect delay of 100 ms, enough for a further attempt to show up.
        blockingWait(QCoro::sleepFor(500ms));
        QCOMPARE(h.states.size(), 8);  // nothing after giving up
        QVERIFY(processesOf(h.corePath()).isEmpty());
    }

    // A connected session whose reconnects all fail: with the kill switch on the proxy stays
    // pointed at the dead inbound (state blocked) until the user disconnects; with it off, or
    // where the proxy was never applied (nothing to hold), the proxy is given back at once.
    // Connecting again from the block and failing holds it again, unless the kill switch was
    // turned off in between.
    void lostTunnel_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<bool>("proxyApplied");
        QTest::addColumn<QList<bool>>("connectsAgainWithKillSwitch");
        QTest::addColumn<VpnConnectionState>("end");
        QTest::newRow("kill switch holds") << true << true << QList<bool>() << VpnConnectionState::blocked;
        QTest::newRow("kill switch off") << false << true << QList<bool>() << VpnConnectionState::error;
        QTest::newRow("proxy never applied") << true << false << QList<bool>() << VpnConnectionState::error;
        QTest::newRow("connect again from the block, fails")
            << true << true << QList<bool>{true} << VpnConnectionState::blocked;
        QTest::newRow("kill switch turned off, connect again fails")
            << true << true << QList<bool>{false} << VpnConnectionState::error;
    }
    void lostTunnel()
    {
        QFETCH(bool, killSwitch);
        QFETCH(bool, proxyApplied);
        QFETCH(QList<bool>, connectsAgainWithKillSwitch);
        QFETCH(VpnConnectionState, end);
        // Held in an optional so that emplace can later end this environment and put another in
        // its place. The list type is written out because a bare brace list cannot be deduced
        // through the forwarding constructor.
        std::optional<test::ScopedEnvironment> env(
            std::in_place,
            std::initializer_list<std::pair<const char *, QByteArray>>{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "700"}});
        Harness h(
            {.healthCheckInterval = 300ms, .healthCheckTries = 10, .reconnectDelay = 100ms, .pollInterval = 200ms});
        // Set before the connect, since this is what the recorder answers when the service
        // switches the proxy on.
        h.proxy->result = {proxyApplied, proxyApplied ? QString() : QStringLiteral("unknown desktop")};
        // This first attempt has to succeed, so its core lives for 700 ms. The kill switch travels
        // with the settings of the connect call, which is how a later call can turn it off.
        h.connect(vlessServer(), AppSettings{}.copyWith({.killSwitch = killSwitch}));
        QCOMPARE(h.service->systemProxy().state,
                 proxyApplied ? SystemProxyState::applied : SystemProxyState::notApplied);
        // From now on every core dies before its tunnel answers.
        env.emplace(std::initializer_list<std::pair<const char *, QByteArray>>{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "10"}});
        test::ScriptedResponse late = test::ScriptedResponse::json(kGeoAnswer);
        // The answer takes 300 ms and a core lives for 10 ms, so the check cannot finish before
        // the core has exited.
        late.delay = 300ms;
        h.endpoint->setHandler([late](const test::RecordedRequest &) { return late; });

        for (const bool killSwitchAgain : connectsAgainWithKillSwitch) {
            // Each repeated connect has to start from the block, so the reconnects of the session
            // before it must have run out first.
            QTRY_COMPARE_WITH_TIMEOUT(h.service->state(), VpnConnectionState::blocked, 15000);
            // Drops the errors of the earlier loss, so the check after the loop sees only those of
            // this attempt.
            h.errors.clear();
            try {
                blockingWait(
                    h.service->connect(vlessServer(), AppSettings{}.copyWith({.killSwitch = killSwitchAgain})));
            } catch (const std::exception &) {
                // The attempt's own failure; the state tells the rest.
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(h.service->state(), end, 15000);
        // The first loss ends in exactly one known message. After a connect from the block the
        // attempt reports its own failure, so only the presence of an error is asked for.
        if (connectsAgainWithKillSwitch.isEmpty())
            QCOMPARE(h.errors, QStringList{kGaveUp});
        else
            QVERIFY2(!h.errors.isEmpty(), "no failure reported");
        QVERIFY(processesOf(h.corePath()).isEmpty());
        // The proxy counts as held exactly when the session ends blocked; no "disable" may have
        // been recorded then, and in the other cases there must be one.
        const bool held = end == VpnConnectionState::blocked;
        QCOMPARE(h.proxy->operations.contains(QStringLiteral("disable")), !held);
        QCOMPARE(h.service->systemProxy().state, held ? SystemProxyState::applied : SystemProxyState::notUsed);

        blockingWait(h.service->disconnect());
        QCOMPARE(h.service->state(), VpnConnectionState::disconnected);
        QCOMPARE(h.proxy->operations.last(), QStringLiteral("disable"));
        // One "disable" in total in each row: a held proxy is released by this disconnect, and one
        // that was given back earlier is not switched off again.
        QCOMPARE(h.proxy->operations.count(QStringLiteral("disable")), 1);
        QCOMPARE(h.service->systemProxy(), SystemProxyStatus{});
    }

    // A core exit while the tunnel is being checked hands over to the reconnect; the first
    // attempt does not go on to report a result of its own for the dead core.
    void exitDuringHealthCheckLeavesOneAttempt()
    {
        // 150 ms let the core come up and the checks begin, but end it before the ten tries, 50 ms
        // apart, are used up.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "150"}};
        Harness h(
            {.healthCheckInterval = 50ms, .healthCheckTries = 10, .reconnectDelay = 300ms, .pollInterval = 200ms});
        // Ties the endpoint to the exit: lookups fail as long as the first core is in use and
        // succeed once the service has gone over to reconnecting.
        bool exited = false;
        h.endpoint->setHandler([&](const test::RecordedRequest &) {
            return exited ? test::ScriptedResponse::json(kGeoAnswer) : test::ScriptedResponse::json("{}", 500);
        });
        QObject::connect(h.service.get(), &VpnConnectionService::stateChanged, [&](VpnConnectionState state) {
            if (state == VpnConnectionState::reconnecting)
                exited = true;
        });
        // Kept as a task and not waited for, because the test has to act while the attempt is
        // still running.
        auto attempt = h.service->connect(vlessServer(), AppSettings{});
        QTRY_VERIFY(exited);
        // The reconnect starts its core 300 ms after the exit, which leaves time to clear the
        // variable so that the second core stays.
        env.clear();
        // An exception of the first attempt would surface here, so getting past this line shows
        // that it ended without a failure.
        blockingWait(std::move(attempt));
        QTRY_COMPARE(h.states.size(), 4);
        // Longer than ten tries at 50 ms, so a late result of the first attempt would have joined
        // the list by now.
        blockingWait(QCoro::sleepFor(600ms));
        using S = VpnConnectionState;
        QCOMPARE(h.states, (QList<S>{S::connecting, S::reconnecting, S::connecting, S::connected}));
        QVERIFY(h.errors.isEmpty());
    }

    void disconnectDuringReconnectWait()
    {
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "300"}};
        Harness h(
            {.healthCheckInterval = 50ms, .healthCheckTries = 10, .reconnectDelay = 800ms, .pollInterval = 200ms});
        h.connect();
        // The delay of 800 ms keeps the service in this state long enough for the disconnect to
        // fall into the wait.
        QTRY_COMPARE(h.service->state(), VpnConnectionState::reconnecting);
        blockingWait(h.service->disconnect());
        // Past the 800 ms delay: a reconnect that had not been cancelled would have added another
        // "connecting" to the list.
        blockingWait(QCoro::sleepFor(1200ms));
        using S = VpnConnectionState;
        QCOMPARE(h.states, (QList<S>{S::connecting, S::connected, S::reconnecting, S::disconnected}));
        QCOMPARE(h.proxy->operations.last(), QStringLiteral("disable"));
        QVERIFY(processesOf(h.corePath()).isEmpty());
    }

    // A disconnect that comes while an attempt is under way cancels it: no core is left, the
    // state stays disconnected and nothing is reported as a failure.
    void disconnectDuringAttempt_data()
    {
        QTest::addColumn<bool>("whileChecking");
        QTest::newRow("while the core starts") << false;
        QTest::newRow("during the health check") << true;
    }
    void disconnectDuringAttempt()
    {
        QFETCH(bool, whileChecking);
        Harness h(
            {.healthCheckInterval = 100ms, .healthCheckTries = 10, .reconnectDelay = 300ms, .pollInterval = 200ms});
        // Failing lookups hold the attempt in its health check, so it cannot connect before the
        // disconnect arrives.
        h.answer(500, "{}");
        // connect() runs up to its first suspension and then returns the task, so without the wait
        // below the disconnect comes at that early point.
        auto attempt = h.service->connect(vlessServer(), AppSettings{});
        // The first request proves that the core is listening and the check has begun.
        if (whileChecking)
            QTRY_VERIFY(!h.endpoint->requests().isEmpty());
        blockingWait(h.service->disconnect());
        blockingWait(std::move(attempt));       // returns without raising
        // Ten tries 100 ms apart take about a second, so 1.5 s would bring out a result that was
        // still on its way.
        blockingWait(QCoro::sleepFor(1500ms));  // past the whole health check
        QCOMPARE(h.service->state(), VpnConnectionState::disconnected);
        QCOMPARE(h.states.last(), VpnConnectionState::disconnected);
        QVERIFY(!h.states.contains(VpnConnectionState::error));
        QVERIFY(h.errors.isEmpty());
        QTRY_VERIFY(processesOf(h.corePath()).isEmpty());
        // During the check the proxy is certainly on and has to go off. In the early case the
        // disconnect may come before or after the switch-on, so both an empty list and one ending
        // in "disable" are right.
        if (whileChecking)
            QCOMPARE(h.proxy->operations, (QStringList{QStringLiteral("enable 10809"), QStringLiteral("disable")}));
        else
            QVERIFY(h.proxy->operations.isEmpty() || h.proxy->operations.last() == QStringLiteral("disable"));
    }

    // --- Files ---

    void staleProcessIdFiles()
    {
        Harness h;
        QDir().mkpath(h.workDir());
        // Put in place by hand so that the process started below runs from the same path as the
        // service's own core, like one left over from an earlier run.
        QVERIFY(QFile::copy(kFakeCore, h.corePath()));
        QFile config(QDir(h.workDir()).filePath(QStringLiteral("old.json")));
        QVERIFY(config.open(QIODevice::WriteOnly) && config.write("{}") == 2);
        config.close();

        QProcess ourCore;
        ourCore.start(h.corePath(), {QStringLiteral("run"), QStringLiteral("-c"), config.fileName()});
        // Stands for a process that was given the recorded number later: the id is valid and
        // alive, but the executable is a different one.
        QProcess foreign;
        foreign.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(ourCore.waitForStarted() && foreign.waitForStarted());
        const auto write = [&](const char *name, const QByteArray &content) {
            QFile file(h.pidFile(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };

        // The space and the newline check that the number is still read when there is white space
        // around it.
        write("xrayCore.pid", " " + QByteArray::number(ourCore.processId()) + "\n");
        write("singBox.pid", QByteArray::number(foreign.processId()));
        blockingWait(h.service->cleanupStaleState());
        QVERIFY(ourCore.waitForFinished(3000));
        QCOMPARE(ourCore.exitStatus(), QProcess::CrashExit);  // the kill signal
        QVERIFY(alive(foreign.processId()));                  // a reused id is spared
        QVERIFY(!QFile::exists(h.pidFile("xrayCore.pid")));
        QVERIFY(!QFile::exists(h.pidFile("singBox.pid")));
        // Switched off at start even though this run never switched it on.
        QCOMPARE(h.proxy->operations, QStringList{QStringLiteral("disable")});

        // A file without a usable number leads to no kill and is only removed.
        write("xrayCore.pid", "not a number");
        blockingWait(h.service->cleanupStaleState());
        QVERIFY(!QFile::exists(h.pidFile("xrayCore.pid")));
        // Ends the sleep here instead of letting it run for its 30 s.
        foreign.kill();
        foreign.waitForFinished();
    }

    // The pid file of the core this very attempt is about to replace is only removed.
    void ownCorePidFileOnlyRemoved()
    {
        Harness h;
        h.connect();
        const qint64 pid = *h.recordedPid();
        // Makes a second file that names the live core. Id and executable both match, so the test
        // on the executable would not spare it; the service has to recognise the process as its
        // own.
        QVERIFY(QFile::copy(h.pidFile("xrayCore.pid"), h.pidFile("singBox.pid")));
        blockingWait(h.service->cleanupStaleState());
        QVERIFY(alive(pid));
        QCOMPARE(h.service->state(), VpnConnectionState::connected);
        QVERIFY(!QFile::exists(h.pidFile("singBox.pid")));
    }

    void coreCopiedFromThePackagedOne()
    {
        // The empty braces select the default values of Timing, which do not matter here because
        // no core gets as far as a health check.
        Harness missing({}, false);
        try {
            missing.connect();
            QFAIL("connected without a core");
        } catch (const StateError &) {
        }
        // The message names both places a user can fix, not a rebuild.
        const QString message = missing.service->missingCoreMessage();
        QCOMPARE(missing.errors, QStringList{QStringLiteral("Bad state: ") + message});
        QVERIFY(message.contains(QDir::toNativeSeparators(missing.assetPath())));
        QVERIFY(message.contains(QStringLiteral("PATH")));
        QVERIFY(!message.contains(QStringLiteral("пересоберите")));
        QCOMPARE(missing.states.last(), VpnConnectionState::error);

        Harness h;
        h.connect();
        QFile copied(h.corePath());
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QFile asset(h.assetPath());
        QVERIFY(asset.open(QIODevice::ReadOnly));
        QVERIFY(copied.readAll() == asset.readAll());
        // Without the execute permission for its owner the copy could not be started.
        QVERIFY(copied.permissions() & QFileDevice::ExeOwner);
        copied.close();
        // Has to be closed before the second open below, since open() fails on a QFile that is
        // already open.
        asset.close();
        // Stops the core first: Linux refuses to write to an executable file while it is running.
        blockingWait(h.service->disconnect());

        // An upgraded packaged core replaces the copy at the next connect (trailing bytes
        // keep the stand-in runnable).
        QVERIFY(asset.open(QIODevice::Append) && asset.write(QByteArray(64, '\0')) == 64);
        // QFile buffers its writes; closing puts the 64 bytes on disk before the connect looks at
        // the asset.
        asset.close();
        h.connect();
        QCOMPARE(h.service->state(), VpnConnectionState::connected);
        // The old copy was 64 bytes shorter, so equal sizes show that it was replaced.
        QCOMPARE(QFileInfo(h.corePath()).size(), QFileInfo(h.assetPath()).size());
    }

    // TUN mode (sing-box profile with "tun"): the TUN inbound is written, no system proxy is
    // set, the pid file is named after singBox and the lookup goes out directly.
    void tunModeSetsNoProxy()
    {
        Harness h;
        VpnServer server = vlessServer();
        server.singboxProfileJson = QStringLiteral("{\"outbounds\":[]}");
        AppSettings settings;
        settings.connectionMode = ConnectionMode::tun;
        // The profile has an empty outbound list and the server keeps its share link. The connect
        // goes through to the normal end state, so the lookup works without the local proxy.
        h.connect(server, settings);
        QCOMPARE(h.service->state(), VpnConnectionState::connected);
        QVERIFY(h.proxy->operations.isEmpty());
        QVERIFY(h.recordedPid("singBox.pid"));
        // The configuration is called xray.json in this mode as well; of the two files it is the
        // pid file that takes the other name.
        QFile config(QDir(h.workDir()).filePath(QStringLiteral("xray.json")));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(config.readAll().contains("\"pelq0\""));
    }

    // --- The container ---

    // Disposing the container disconnects: here in the middle of an attempt (the default
    // lookups never get through the stand-in core, which forwards only to loopback).
    void disposalDisconnects()
    {
        QTemporaryDir support;
        QTemporaryDir assets;
        QDir(assets.path()).mkpath(QStringLiteral("assets/bin"));
        QVERIFY(QFile::copy(kFakeCore, assets.filePath(QStringLiteral("assets/bin/") + build::coreFileName())));
        // Shared with the container, so the recorded calls can still be read once the container is
        // gone.
        auto proxy = std::make_shared<test::RecordingSystemProxy>();
        const QString pidFile =
            QDir(support.filePath(QStringLiteral("pelq/runtime"))).filePath(QStringLiteral("xrayCore.pid"));
        // Declared outside the block because the process is checked after the container has been
        // destroyed.
        qint64 pid = 0;
        {
            AppProviders providers(PlatformServices{
                .preferences = std::make_shared<test::MemoryPreferenceStore>(),
                .paths = std::make_shared<StandardAppPaths>(QStringList{assets.path()}, support.path()),
                .systemProxy = proxy,
                .processes = std::make_shared<SystemProcessKiller>(),
            });
            // Declared after the container and so destroyed before it: when the container goes,
            // nobody is waiting for the attempt any more.
            auto attempt = providers.vpnServiceProvider().connect(vlessServer(), AppSettings{});
            // The proxy is switched on once the core runs and before the tunnel is confirmed, so
            // at this point there is a pid to read and the attempt is still open.
            QTRY_VERIFY(proxy->operations.contains(QStringLiteral("enable 10809")));
            QFile file(pidFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            pid = file.readAll().toLongLong();
            QVERIFY(alive(pid));
        }
        // Polled, because the process may need a moment to disappear after the container has gone.
        QTRY_VERIFY(!alive(pid));
        QCOMPARE(proxy->operations.last(), QStringLiteral("disable"));
    }

    // The one test at real timings: the first tunnel check follows the core's start with no
    // fixed wait, a failed check is retried 700 ms later, and a reconnect starts 2 s after the
    // core's exit.
    void realTimings()
    {
        // 2.5 s leave room for the failed check, the 700 ms pause and the second check before the
        // core exits.
        test::ScopedEnvironment env{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "2500"}};
        Harness h(VpnConnectionService::Timing{});
        // Queued for one request only: the first lookup fails, and the next one gets the
        // endpoint's normal answer.
        h.endpoint->enqueue(test::ScriptedResponse::json("{}", 500));
        QElapsedTimer elapsed;
        elapsed.start();
        QList<qint64> lookups;
        QObject::connect(h.endpoint.get(), &test::LocalHttpServer::requestReceived,
                         [&] { lookups.append(elapsed.elapsed()); });
        h.connect();
        // Cleared while the first core is still running, so the core started by the reconnect is
        // not told to exit.
        env.clear();
        QCOMPARE(lookups.size(), 2);
        // Only a lower bound, since a busy machine can lengthen the pause but must not shorten it.
        QVERIFY2(lookups[1] - lookups[0] >= 700, qPrintable(QString::number(lookups[1] - lookups[0])));
        QTRY_COMPARE_WITH_TIMEOUT(h.service->state(), VpnConnectionState::reconnecting, 5000);
        QElapsedTimer wait;
        // The timer starts when the polling notices the state, slightly after the change itself.
        // The measured wait can therefore be a little under 2 s, and the lower limit is 1900 ms.
        wait.start();
        QTRY_COMPARE_WITH_TIMEOUT(h.service->state(), VpnConnectionState::connecting, 5000);
        QVERIFY2(wait.elapsed() >= 1900 && wait.elapsed() < 3000, qPrintable(QString::number(wait.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(h.service->state(), VpnConnectionState::connected, 5000);
    }
};

// A QCoreApplication is enough here: the service, the local servers and the processes need an
// event loop but no window.
QTEST_GUILESS_MAIN(TestVpnConnectionService)
#include "tst_vpn_connection_service.moc"
