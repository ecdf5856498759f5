// The program as shipped, driven through its window the way a person uses it on a fresh
// account: the first-run dialog, the panel's servers, a connection from the orb that points
// the desktop's proxy at the core, the statistics moving, back to idle, and a second start
// that connects by itself. Only the outside services are loopback stand-ins.
#include "allowed_host.h"
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "data/vpn/config/local_inbounds.h"
#include "data/vpn/public_ip_service.h"
#include "local_http_server.h"
#include "platform/platform_registration.h"
#include "scoped_environment.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <memory>
#include <vector>

using namespace pelq;

namespace {

// Sets both the number of listeners and the list size the test waits for. The loop uses its index
// to pick from the five country codes and as the last digit of the user id, so a larger count
// needs more countries first.
constexpr int kServerCount = 5;
const QString kToken = QStringLiteral("e2eToken7Qw");

// Warnings from QML (bindings, missing properties, type errors) fail the run.
QStringList g_qmlWarnings;
// Filled in initTestCase. The handler calls it without a null check, which holds because Qt
// returns its default handler when no other was installed.
QtMessageHandler g_previousHandler = nullptr;

void recordQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category pointer may be null, and the comparisons below need a string.
    const QLatin1StringView category(context.category ? context.category : "");
    // The last condition catches messages that begin with the address of a bundled QML file,
    // whatever category they were logged under.
    const bool fromQml = category == QLatin1String("qml") || category == QLatin1String("js")
                         || category.startsWith(QLatin1String("qt.qml")) || message.startsWith(QLatin1String("qrc:/"));
    if (type >= QtWarningMsg && fromQml)
        g_qmlWarnings.append(message);
    // Messages are passed on whether recorded or not, so the test log still shows them in their
    // place.
    g_previousHandler(type, context, message);
}

// Asks the settings tool in a process of its own, so the answer is what other programs of the
// session would read, not a value held in this process. Strings come back in single quotes, as in
// 'manual', while numbers come back bare and can go straight to toUShort().
QString gsettings(const QString &schema, const QString &key)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    // The result of the wait is not looked at: a missing tool gives an empty string, which then
    // fails the comparison in the test.
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Gives the point in window coordinates, as QTest::mouseClick expects. The item must not be null.
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The outside world on loopback: the panel on the one port the address rule allows, five
// servers that accept the latency probe, the geo lookup and the public-IP check.
struct LoopbackWorld {
    test::LocalHttpServer panel;
    test::LocalHttpServer geo;
    std::unique_ptr<test::LocalHttpServer> publicIp =
        test::LocalHttpServer::httpsAnswering("{\"success\":true,\"ip\":\"203.0.113.7\",\"country\":\"Germany\"}");
    test::LocalHttpServer download;
    // Held until the world is destroyed, because the listening ports close with their objects.
    std::vector<std::unique_ptr<QTcpServer>> servers;

    // The servers must listen before the panel gets its handler, since the links carry the ports
    // the system picked. Failures end the run with qFatal: a failed QVERIFY would just leave the
    // constructor and let the test go on with half a world.
    LoopbackWorld()
    {
        const QStringList countries{QStringLiteral("DE"), QStringLiteral("NL"), QStringLiteral("FI"),
                                    QStringLiteral("US"), QStringLiteral("JP")};
        QByteArray links;
        for (int i = 0; i < kServerCount; ++i) {
            auto server = std::make_unique<QTcpServer>();
            const QString host = QStringLiteral("127.0.0.%1").arg(2 + i);
            if (!server->listen(QHostAddress(host)))
                qFatal("cannot listen on a loopback address");
            links +=
                QStringLiteral(
                    "vless://8e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5%1@%2:%3?security=reality&pbk=k&type=tcp#Server%20%4\n")
                    .arg(i)
                    .arg(host)
                    .arg(server->serverPort())
                    .arg(countries[i])
                    .toUtf8();
            // The port is read above, before the move leaves the local pointer empty.
            servers.push_back(std::move(server));
        }
        panel.useTls();
        // A fixed port, the same as in subscriptionUrl(), so two runs on one machine cannot
        // overlap.
        if (!panel.listen(QHostAddress::LocalHost, 8888))
            qFatal("port 8888 is taken");
        // The links are captured by value, as the local array ends with the constructor. The
        // request is ignored, so the token in the path is not checked here.
        panel.setHandler([links](const test::RecordedRequest &) { return test::ScriptedResponse::text(200, links); });

        if (!geo.start())
            qFatal("cannot start the geo lookup");
        geo.setHandler([countries](const test::RecordedRequest &request) {
            const int index = QString::fromLatin1(request.target).section(u'.', 3, 3).section(u'?', 0, 0).toInt() - 2;
            if (index < 0 || index >= countries.size())
                return test::ScriptedResponse::json("{\"status\":\"fail\"}");
            // Spreads the servers over the map: index 0 gets latitude 20 and longitude -40, index
            // 4 gets 60 and 80. One arg() call fills the repeated %1 in all its places.
            return test::ScriptedResponse::json(
                QStringLiteral("{\"status\":\"success\",\"countryCode\":\"%1\",\"country\":\"%1\","
                               "\"city\":\"City %1\",\"lat\":%2,\"lon\":%3,\"query\":\"127.0.0.%4\"}")
                    .arg(countries[index])
                    .arg(10 * index + 20)
                    .arg(30 * index - 40)
                    .arg(index + 2)
                    .toUtf8());
        });
        download.useTls();
        if (!download.start())
            qFatal("cannot start the download server");
        // Each answer is 128 KiB, enough to move the traffic figure on the statistics screen.
        download.setHandler([](const test::RecordedRequest &) {
            return test::ScriptedResponse::text(200, QByteArray(128 * 1024, 'x'));
        });
    }

    QString subscriptionUrl() const
    {
        return QStringLiteral("https://%1:8888/api/sub/%2").arg(allowedSubscriptionHost(), kToken);
    }

    // The program's real backends, with only the outside services moved to loopback.
    PlatformServices platform() const
    {
        // Builds a fresh set of services on each call, so the two starts share none of the objects
        // made here. The addresses point into this world, which therefore has to outlive the
        // program using them.
        PlatformServices services = registerPlatformServices(local_inbounds::systemProxies());
        PublicIpService::Options options;
        // The test servers use their own TLS setup, and the clients need the configuration that
        // belongs to it; the subscription fetch gets the same one below.
        options.ssl = test::TestTls::shared().clientConfiguration();
        services.publicIp = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(publicIp->url())}, options);
        services.subscriptionTls = test::TestTls::shared().clientConfiguration();
        services.geoLookupUrl = geo.url(QString());
        return services;
    }
};

}  // namespace

// The whole story is one test function, because the second start depends on what the first one
// stored.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Installed before a window exists, so warnings from the first QML load are recorded too.
        g_previousHandler = qInstallMessageHandler(recordQmlWarnings);
        test::allowLoopbackPanel();
    }

    // Two runs of the program share one home folder, one environment and one loopback world. Each
    // run lives in its own block, so the first is destroyed before the second begins.
    void firstDayThenAutomaticConnect()
    {
        QTemporaryDir home;
        // The session's configuration folder stays: the desktop's settings database lives
        // there for every process of the session. The program's own file in it is removed.
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/pelq"))
            .removeRecursively();
        // The XDG folders are set beside HOME because values the session already has for them
        // would take precedence over it. This has to happen before the program starts and looks up
        // its folders.
        test::ScopedEnvironment env{{"HOME", home.path().toLocal8Bit()},
                                    {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit()},
                                    {"XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")).toLocal8Bit()},
                                    // The stand-in core, whatever core the build packaged.
                                    {"PELQ_CORE", PELQ_FAKE_CORE_PATH}};
        // A known starting point: the 'manual' seen later can then come just from the connection.
        QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                                                        QStringLiteral("mode"), QStringLiteral("none")});
        LoopbackWorld world;
        // Declared outside the blocks to carry the choice from the first start to the second.
        QString chosenId;

        {
            test::RunningApp app;
            // The services have to be in place before start().
            app.platform = world.platform();
            app.start();

            // First run: the address typed into the dialog.
            QQuickItem *field = app.find(QStringLiteral("subscriptionUrlField"));
            // Keys go to the item with focus, so typing must wait for it. The field is looked up
            // once, before the retry, and so must exist when start() returns.
            QTRY_VERIFY(field && field->hasActiveFocus());
            test::typeText(app.window, world.subscriptionUrl());
            QTest::keyClick(app.window, Qt::Key_Return);
            blockingWait(app.controller->startupFinished());
            QTRY_VERIFY(!field->isVisible());

            // The servers screen fills; the probes land on the cards.
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:servers"))));
            // The value can be empty while the list loads, hence the check before the size is
            // read.
            QTRY_VERIFY_WITH_TIMEOUT(app.providers->serversProvider().state().value()
                                         && app.providers->serversProvider().state().value()->size() == kServerCount,
                                     15000);
            // A copy, so the ids and names used below stay the same if the provider publishes a
            // new list.
            const VpnServerList servers = *app.providers->serversProvider().state().value();
            // The third entry, so that a program falling back to the first server would not pass
            // for one that kept the choice.
            chosenId = servers[2].id;
            QQuickItem *card = nullptr;
            // The lookup sits inside the condition and is repeated on each try, as the card may
            // appear some time after the click.
            QTRY_VERIFY((card = app.find(QStringLiteral("serverCard:all:") + chosenId)) && card->isVisible());
            // Watches the last entry of the list; a true value shows that its probe result reached
            // the card.
            QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("serverCard:all:") + servers[4].id)
                                         ->findChild<QQuickItem *>(QStringLiteral("cardLatency"))
                                         ->property("measured")
                                         .toBool(),
                                     15000);
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(card));
            QTRY_COMPARE(app.providers->selectedServerProvider().get()->id, chosenId);

            // Automatic connection on, for the second start.
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:settings"))));
            QQuickItem *autoConnect = nullptr;
            QTRY_VERIFY((autoConnect = app.find(QStringLiteral("setting:autoConnect"))) && autoConnect->isVisible());
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(autoConnect));
            // Waits for the setting itself to change, not just the switch, since the second start
            // depends on it.
            QTRY_VERIFY(app.providers->settingsProvider().state().value()->autoConnect);

            // The orb connects; the desktop's proxy points at the core.
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:dashboard"))));
            QQuickItem *orb = nullptr;
            QTRY_VERIFY((orb = app.find(QStringLiteral("connectOrb"))) && orb->isVisible());
            // Confirms that the dashboard has taken over the chosen server before the orb is
            // pressed.
            QTRY_COMPARE(app.find(QStringLiteral("focusTitle"))->property("text").toString(), servers[2].name);
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(orb));
            QTRY_COMPARE_WITH_TIMEOUT(app.providers->connectionStateProvider().get(), VpnConnectionState::connected,
                                      15000);
            // Compared once, without a retry: the desktop's proxy must already be set when the
            // state says connected.
            QCOMPARE(gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                     QStringLiteral("'manual'"));
            // An empty or unreadable answer becomes 0, which the next check rejects.
            const quint16 proxyPort =
                gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")).toUShort();
            QVERIFY(proxyPort > 0);

            // Traffic through the desktop's proxy shows on the statistics screen.
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:statistics"))));
            QQuickItem *traffic = nullptr;
            QTRY_VERIFY((traffic = app.find(QStringLiteral("trafficMetricValue"))) && traffic->isVisible());
            // Read before the first download, as the reference for the change expected below.
            const QString before = traffic->property("text").toString();
            QNetworkAccessManager browser;
            // The port comes from the desktop's setting, so a wrong port there makes the downloads
            // fail and the figure stand still.
            browser.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
            // Each try starts a new download, because the figure may follow the transfer with a
            // delay. A reply unfinished after five seconds is dropped with its unique_ptr, which
            // aborts it.
            QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                         QNetworkRequest request(world.download.url(QStringLiteral("/file")));
                                         request.setSslConfiguration(test::TestTls::shared().clientConfiguration());
                                         std::unique_ptr<QNetworkReply> reply(browser.get(request));
                                         return QTest::qWaitFor([&] { return reply->isFinished(); }, 5000)
                                                && traffic->property("text").toString() != before;
                                     }()),
                                     10000);

            // The orb again: idle, proxy off; then the window closes.
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:dashboard"))));
            // Looked up again, since the dashboard was left in between and the old pointer may be
            // stale.
            QTRY_VERIFY((orb = app.find(QStringLiteral("connectOrb"))) && orb->isVisible());
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(orb));
            QTRY_COMPARE_WITH_TIMEOUT(app.providers->connectionStateProvider().get(), VpnConnectionState::disconnected,
                                      10000);
            // Again without a retry: the proxy must be off by the time the state says
            // disconnected.
            QCOMPARE(gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                     QStringLiteral("'none'"));
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("closeButton"))));
            QTRY_VERIFY(!app.window->isVisible());
        }

        // A second start: connected by itself, to the remembered server.
        {
            // No address is typed this time; address, choice and automatic connection have to come
            // from what the first run saved.
            test::RunningApp app;
            app.platform = world.platform();
            app.start();
            blockingWait(app.controller->startupFinished());
            QTRY_COMPARE_WITH_TIMEOUT(app.providers->connectionStateProvider().get(), VpnConnectionState::connected,
                                      15000);
            QCOMPARE(app.providers->selectedServerProvider().get()->id, chosenId);
            QCOMPARE(gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                     QStringLiteral("'manual'"));
            // The argument is the current state, so this call disconnects. It is waited for, so
            // that the desktop's proxy is off before the program goes away.
            blockingWait(app.controller->connection().toggleConnection(VpnConnectionState::connected));
            QCOMPARE(gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                     QStringLiteral("'none'"));
        }

        // Checked last to cover both starts; the joined messages become the failure text.
        QVERIFY2(g_qmlWarnings.isEmpty(), qPrintable(g_qmlWarnings.join(u'\n')));
    }
};

// Supplies main(). The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
