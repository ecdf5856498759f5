/*
 * Starts the whole program with prepared storage and checks what start-up has done once it
 * settles: which server it connects to, when it leaves the connection alone, and what it removes
 * from an earlier run. StartingApp fills the settings and the encrypted server cache in its
 * constructor; a test then presets cells through providers(), calls runStartup() and reads the
 * cells back. Presets made after the start would come too late to steer it. The cleanup test
 * drives RunningApp directly, because it needs settings that are unreadable or absent.
 */
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "data/storage/encrypted_server_cache.h"
#include "data/vpn/core_pid_files.h"
#include "data/vpn/public_ip_service.h"
#include "local_http_server.h"
#include "test_tls.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

const QString kSettingsKey = QStringLiteral("pelq_settings_v1");
// 127.0.0.2 is loopback too, and not one of the addresses the server filter drops.
const QHostAddress kServerAddress(QStringLiteral("127.0.0.2"));

VpnServer vlessServer(const QString &id, int port)
{
    VpnServer server;
    server.id = id;
    server.name = id;
    server.countryCode = QStringLiteral("de");
    server.countryName = QStringLiteral("Германия");
    server.host = kServerAddress.toString();
    server.port = port;
    server.shareUri = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@%1:%2?security=reality&pbk=k#%3")
                          .arg(server.host)
                          .arg(port)
                          .arg(id);
    return server;
}

// A program whose stored settings and cached servers are given; it auto-connects when told.
struct StartingApp {
    test::RunningApp app;
    QTcpServer fastServer;
    // Nothing is expected to listen on port 1, so this server should lose to the fast one whenever
    // the program chooses by itself.
    VpnServer unreachable = vlessServer(QStringLiteral("unreachable"), 1);
    VpnServer fast;

    explicit StartingApp(bool autoConnect, bool withCache = true)
    {
        // Without a port argument the system picks a free one, so the listener must be open before
        // the fast server's record can be built from serverPort().
        if (!fastServer.listen(kServerAddress))
            qFatal("cannot listen on 127.0.0.2");
        fast = vlessServer(QStringLiteral("fast"), fastServer.serverPort());
        // Updating is off and the URL points at loopback, so the server list comes from the cache
        // and not from a download.
        const AppSettings settings =
            AppSettings{}.copyWith({.autoConnect = autoConnect,
                                    .autoUpdateSubscription = false,
                                    .subscriptionUrl = QStringLiteral("https://127.0.0.1:1/sub")});
        app.store->values.insert(kSettingsKey, json::compact(settings.toJson()));
        if (withCache) {
            // Written through the program's own secure store, so the program can read the list
            // back; the wait makes sure it is complete before start.
            EncryptedServerCache cache(app.secureStore);
            const VpnServerList servers{unreachable, fast};
            blockingWait(cache.write(servers));
        }
    }

    // Prepares the program without starting it, which gives tests the chance to set cells first.
    // They call it again after the start to read the results.
    AppProviders &providers() { return app.prepare(); }
    void runStartup()
    {
        app.start();
        blockingWait(app.controller->startupFinished());
    }
};

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void autoConnectReachesTheSelectedServer()
    {
        // Declared before the program, so it is destroyed after it and can answer for the whole
        // session.
        const auto endpoint =
            test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        StartingApp start(true);
        // QFile::copy neither creates directories nor overwrites a file, so the directory has to
        // exist first.
        QDir().mkpath(start.app.assetsBin());
        QVERIFY(QFile::copy(QStringLiteral(PELQ_FAKE_CORE_PATH),
                            QDir(start.app.assetsBin()).filePath(build::coreFileName())));
        PublicIpService::Options options;
        options.ssl = test::TestTls::shared().clientConfiguration();
        start.app.publicIp = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(endpoint->url())}, options);

        // Selected although another server answers faster.
        start.providers().selectedServerProvider().set(start.unreachable);
        start.runStartup();

        AppProviders &providers = start.providers();
        QCOMPARE(providers.connectionStateProvider().get(), VpnConnectionState::connected);
        // The fast server was listening all along, so this shows that start-up kept the stored
        // choice instead of picking the best one.
        QCOMPARE(providers.selectedServerProvider().get()->id, QStringLiteral("unreachable"));
        QCOMPARE(providers.sessionStatsProvider().get().publicIp, QStringLiteral("203.0.113.7"));
        QCOMPARE(providers.vpnErrorProvider().get(), std::nullopt);
        // Only the connect button adds to the recent servers.
        QVERIFY(providers.recentServersProvider().get().isEmpty());

        blockingWait(providers.vpnServiceProvider().disconnect());
        QCOMPARE(providers.connectionStateProvider().get(), VpnConnectionState::disconnected);
    }

    void autoConnectChoice_data()
    {
        QTest::addColumn<bool>("autoConnect");
        QTest::addColumn<bool>("withCache");
        QTest::addColumn<VpnConnectionState>("stateAtStart");
        QTest::addColumn<QString>("expectedServer");
        // An empty expectedServer means that no server may be selected and no attempt made; a name
        // means that start-up picks that server and tries to connect.
        QTest::addRow("no server selected: the best one")
            << true << true << VpnConnectionState::disconnected << QStringLiteral("fast");
        QTest::addRow("auto-connect off") << false << true << VpnConnectionState::disconnected << QString();
        QTest::addRow("not disconnected") << true << true << VpnConnectionState::connecting << QString();
        QTest::addRow("no servers") << true << false << VpnConnectionState::disconnected << QString();
    }

    // Without a packaged core an attempt fails at once, which shows whether one was made.
    void autoConnectChoice()
    {
        QFETCH(bool, autoConnect);
        QFETCH(bool, withCache);
        QFETCH(VpnConnectionState, stateAtStart);
        QFETCH(QString, expectedServer);
        StartingApp start(autoConnect, withCache);
        start.providers().connectionStateProvider().set(stateAtStart);
        start.runStartup();

        AppProviders &providers = start.providers();
        const std::optional<VpnServer> selected = providers.selectedServerProvider().get();
        QCOMPARE(selected ? selected->id : QString(), expectedServer);
        if (expectedServer.isEmpty()) {
            // An attempt would have left an error or changed the state, so both untouched cells
            // together show that none was made.
            QCOMPARE(providers.vpnErrorProvider().get(), std::nullopt);
            QCOMPARE(providers.connectionStateProvider().get(), stateAtStart);
        } else {
            // The dashboard, shown at start, puts the failure on screen and clears the cell.
            QObject *snackBars = start.app.find<QObject>(QStringLiteral("snackBarHost"));
            QVERIFY(snackBars);
            // The message has to be seen on screen first; only then does the empty error cell
            // below mean that it was shown and cleared, and not that nothing failed.
            QTRY_VERIFY(snackBars->property("current").toString().contains(
                providers.vpnServiceProvider().missingCoreMessage()));
            QCOMPARE(providers.vpnErrorProvider().get(), std::nullopt);
        }
    }

    // What a crashed run left (the system proxy, a recorded core) is cleaned at every start:
    // also when the settings cannot be read, and while the first-run dialog waits.
    void cleanupIsNeverSkipped_data()
    {
        QTest::addColumn<bool>("settingsUnreadable");
        QTest::addRow("settings unreadable") << true;
        QTest::addRow("first-run dialog waiting") << false;
    }
    void cleanupIsNeverSkipped()
    {
        QFETCH(bool, settingsUnreadable);
        test::RunningApp app;
        app.store->failReads = settingsUnreadable;
        QVERIFY(QDir().mkpath(app.runtimeDir()));
        QFile pidFile(QDir(app.runtimeDir()).filePath(corePidFileName(VpnEngineType::xrayCore)));
        QVERIFY(pidFile.open(QIODevice::WriteOnly));
        // A process number so high that no running process is expected to have it, so the cleanup
        // has only the file to remove.
        pidFile.write("2147483646");
        pidFile.close();

        app.start();
        // Comparing the whole list also fails if the proxy is touched a second time or in another
        // way.
        QTRY_COMPARE(app.systemProxy->operations, QStringList{QStringLiteral("disable")});
        QTRY_VERIFY(!pidFile.exists());
        if (settingsUnreadable) {
            // Only this case waits for start-up to finish. In the other one the dialog must still
            // be open, which shows that the cleanup did not wait for an answer.
            blockingWait(app.controller->startupFinished());
            QVERIFY(app.providers->settingsProvider().state().status() == AsyncCell<AppSettings>::Status::error);
        } else {
            QVERIFY(app.controller->firstRunDialogOpen());
        }
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
