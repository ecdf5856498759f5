// The dashboard in the real window: the orb acting on the state shown, the notices of a
// connect that finds no server or fails, the best server chosen for an empty choice, the
// planet's frames stopping while nobody can see them, a whole connect and disconnect
// through the stand-in core, and the screenshots of its four looks.
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/formatters.h"
#include "data/vpn/public_ip_service.h"
#include "local_http_server.h"
#include "scoped_environment.h"
#include "test_tls.h"
#include "ui/bridge/connection_status.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>
#include <csignal>

using namespace pelq;

namespace {

// 127.0.0.2 is loopback too, and not one of the addresses the server filter drops.
const QHostAddress kServerAddress(QStringLiteral("127.0.0.2"));

VpnServer server(const QString &id, const QString &code, quint16 port)
{
    VpnServer s;
    s.id = id;
    s.name = id;
    s.countryCode = code;
    s.protocol = QStringLiteral("VLESS");
    s.host = kServerAddress.toString();
    s.port = port;
    s.shareUri = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:%1?security=reality&pbk=k#%2")
                     .arg(port)
                     .arg(id);
    return s;
}

// A returning user with the given cached list.
void start(test::RunningApp &app, const VpnServerList &servers)
{
    app.startWithCachedList(servers, QStringLiteral("https://127.0.0.1:1/api/sub/Tk7pQ2wErT9yUiO3"));
}

QString textOf(test::RunningApp &app, const QString &name)
{
    QQuickItem *item = app.find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void tapOrb(test::RunningApp &app)
{
    QQuickItem *orb = app.find(QStringLiteral("connectOrb"));
    QVERIFY(orb);
    QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(orb));
}

// The message on screen and the ones waiting after it.
QStringList snackBars(test::RunningApp &app)
{
    const NoticeQueue &notices = QmlContext::of(app.engine.get()).notices();
    QStringList out;
    if (!notices.current().isEmpty())
        out.append(notices.current());
    return out + notices.waiting();
}

QStringList metricValues(test::RunningApp &app)
{
    QStringList out;
    for (int i = 0; app.find(QStringLiteral("metricValue:%1").arg(i)); ++i)
        out.append(textOf(app, QStringLiteral("metricValue:%1").arg(i)));
    return out;
}

void screenshot(test::RunningApp &app, const QString &name)
{
    QTest::qWait(300);  // the orb and the planet settle
    const QImage image = app.window->grabWindow();
    QCOMPARE(image.size(), QSize(1180, 760));
    const QString dir = QStringLiteral(PELQ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QVERIFY(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// Keeps bytes flowing through the core's local HTTP proxy to a loopback sink, so the
// session has live speeds.
struct TrafficThroughProxy {
    QTcpServer source;
    QTcpSocket client;
    QTimer feed;
    QList<QTcpSocket *> peers;

    bool start(quint16 proxyPort)
    {
        if (!source.listen(QHostAddress::LocalHost))
            return false;
        QObject::connect(&source, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *peer = source.nextPendingConnection())
                peers.append(peer);
        });
        QObject::connect(&feed, &QTimer::timeout, [this] {
            for (QTcpSocket *peer : std::as_const(peers))
                peer->write(QByteArray(32 * 1024, 'x'));
        });
        QObject::connect(&client, &QTcpSocket::readyRead, [this] { client.readAll(); });
        client.connectToHost(QHostAddress::LocalHost, proxyPort);
        if (!client.waitForConnected(3000))
            return false;
        client.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                         .arg(source.serverPort())
                         .toLatin1());
        feed.start(50);
        return true;
    }
};

}  // namespace

class TestDashboard : public QObject {
    Q_OBJECT
private slots:
    // Reconnecting is active: the tap disconnects and nothing is chosen or remembered.
    void tapWhileReconnectingDisconnects()
    {
        test::RunningApp app;
        start(app, {server(QStringLiteral("de"), QStringLiteral("de"), 1)});
        AppProviders &cells = *app.providers;
        cells.connectionStateProvider().set(VpnConnectionState::reconnecting);
        QTRY_COMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("RECONNECTING"));
        tapOrb(app);
        QTRY_COMPARE(cells.connectionStateProvider().get(), VpnConnectionState::disconnected);
        QCOMPARE(cells.selectedServerProvider().get(), std::nullopt);
        QVERIFY(cells.recentServersProvider().get().isEmpty());
        QTRY_COMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("TAP TO CONNECT"));
    }

    // From an idle or failed state the tap connects the chosen server; without a packaged
    // core the connect fails: first the error as the service reported it, then the same
    // text after "Ошибка: ". The server stays chosen and remembered; the error cell is read.
    void failedConnectShowsBothMessages_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addRow("disconnected") << "disconnected";
        QTest::addRow("error") << "error";
    }
    void failedConnectShowsBothMessages()
    {
        QFETCH(QString, from);
        test::RunningApp app;
        const VpnServer chosen = server(QStringLiteral("nl"), QStringLiteral("nl"), 1);
        start(app, {server(QStringLiteral("de"), QStringLiteral("de"), 1), chosen});
        AppProviders &cells = *app.providers;
        cells.selectedServerProvider().set(chosen);
        cells.connectionStateProvider().set(*vpnConnectionStateFromName(from));
        tapOrb(app);
        QTRY_COMPARE(snackBars(app).size(), 2);
        const QStringList shown = snackBars(app);
        QVERIFY2(!shown.first().isEmpty() && !shown.first().startsWith(ConnectionController::kConnectFailedPrefix),
                 qPrintable(shown.join(u'|')));
        QCOMPARE(shown.last(), ConnectionController::kConnectFailedPrefix + shown.first());
        QCOMPARE(textOf(app, QStringLiteral("snackBarText")), shown.first());
        QCOMPARE(cells.connectionStateProvider().get(), VpnConnectionState::error);
        QCOMPARE(cells.vpnErrorProvider().get(), std::nullopt);
        QCOMPARE(cells.selectedServerProvider().get()->id, QStringLiteral("nl"));
        QCOMPARE(cells.recentServersProvider().get().size(), 1);
        QCOMPARE(cells.recentServersProvider().get().first().id, QStringLiteral("nl"));
        QTRY_COMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("ERROR"));
    }

    // Nothing chosen and nothing to choose from: the notice, and no cell changes.
    void noServersShowsTheNotice()
    {
        test::RunningApp app;
        start(app, {server(QStringLiteral("de"), QStringLiteral("de"), 1)});
        AppProviders &cells = *app.providers;
        cells.serversProvider().state().setData({});
        QTRY_COMPARE(textOf(app, QStringLiteral("locationsText")), QStringLiteral("0 locations"));
        tapOrb(app);
        QTRY_COMPARE(snackBars(app), QStringList{ConnectionController::kNoServersNotice});
        QCOMPARE(cells.selectedServerProvider().get(), std::nullopt);
        QVERIFY(cells.recentServersProvider().get().isEmpty());
        QCOMPARE(cells.connectionStateProvider().get(), VpnConnectionState::disconnected);
        QCOMPARE(textOf(app, QStringLiteral("focusTitle")), DashboardView::kNoServerTitle);
    }

    // Nothing chosen with a list: the server that answers is chosen, shown in the card,
    // faced by the planet and remembered before the connect is tried.
    void noServerPicksTheBest()
    {
        QTcpServer answering;
        QVERIFY(answering.listen(kServerAddress));
        const VpnServer fast = server(QStringLiteral("Tokyo fast"), QStringLiteral("jp"), answering.serverPort());
        test::RunningApp app;
        start(app, {server(QStringLiteral("refused"), QStringLiteral("de"), 1), fast});
        AppProviders &cells = *app.providers;
        QCOMPARE(textOf(app, QStringLiteral("locationsText")), QStringLiteral("2 locations"));
        QCOMPARE(textOf(app, QStringLiteral("focusTitle")), DashboardView::kNoServerTitle);
        tapOrb(app);
        QTRY_VERIFY(cells.selectedServerProvider().get().has_value());
        QCOMPARE(cells.selectedServerProvider().get()->id, fast.id);
        QCOMPARE(cells.recentServersProvider().get().size(), 1);
        QCOMPARE(cells.recentServersProvider().get().first().id, fast.id);
        QTRY_COMPARE(textOf(app, QStringLiteral("focusTitle")), fast.name);
        QQuickItem *globe = app.find(QStringLiteral("planetGlobe"));
        QCOMPARE(globe->property("focusedServerId").toString(), fast.id);
        QTRY_VERIFY(std::abs(globe->property("facingLongitude").toDouble() - 138.3) < 1e-6);
    }

    // The planet paints only while it can be seen: not while the window is minimised, and
    // not at all once another section replaces the dashboard.
    void framesStopWhileNotSeen()
    {
        test::RunningApp app;
        start(app, {server(QStringLiteral("de"), QStringLiteral("de"), 1)});
        QQuickItem *globe = app.find(QStringLiteral("planetGlobe"));
        QVERIFY(globe);
        QVERIFY(globe->property("running").toBool());
        const int before = globe->property("framesPainted").toInt();
        QTRY_VERIFY(globe->property("framesPainted").toInt() > before + 5);

        app.window->showMinimized();
        QTRY_VERIFY(!globe->property("running").toBool());
        QTest::qWait(100);
        const int minimised = globe->property("framesPainted").toInt();
        QTest::qWait(400);
        QCOMPARE(globe->property("framesPainted").toInt(), minimised);

        app.window->showNormal();
        QTRY_VERIFY(globe->property("running").toBool());
        QTRY_VERIFY(globe->property("framesPainted").toInt() > minimised + 5);

        QQuickItem *nav = app.find(QStringLiteral("nav:settings"));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(nav));
        QTRY_VERIFY(!app.find(QStringLiteral("planetGlobe")));
    }

    // The planet is on the window whichever renderer draws it (the software renderer has it
    // paint straight onto the window's surface): hiding it changes much of its box.
    void planetIsOnTheWindow()
    {
        test::RunningApp app;
        start(app, {server(QStringLiteral("de"), QStringLiteral("de"), 1)});
        QQuickItem *globe = app.find(QStringLiteral("planetGlobe"));
        QVERIFY(globe);
        QTRY_VERIFY(globe->property("framesPainted").toInt() > 0);
        const QImage shown = app.window->grabWindow();
        globe->setVisible(false);
        const QImage hidden = app.window->grabWindow();
        const QRect box = globe->mapRectToScene(QRectF(0, 0, globe->width(), globe->height())).toRect();
        QVERIFY(!box.isEmpty());
        qint64 changed = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x)
                changed += shown.pixel(x, y) != hidden.pixel(x, y);
        }
        QVERIFY2(changed * 10 > qint64(box.width()) * box.height(),
                 qPrintable(QStringLiteral("%1 of %2 pixels").arg(changed).arg(box.width() * box.height())));
    }

    // A tunnel the system proxy does not lead to is not "Protected": the badge, its spoken
    // name, the line above the figures and a notice all give the address to set by hand.
    void proxyNotSetIsSaid()
    {
        test::RunningApp app;
        const auto endpoint = app.packageStandInCore(QStringLiteral(PELQ_FAKE_CORE_PATH));
        app.systemProxy->result = {false, QStringLiteral("unknown desktop XFCE")};
        const VpnServer chosen = server(QStringLiteral("de"), QStringLiteral("de"), 1);
        start(app, {chosen});
        app.providers->selectedServerProvider().set(chosen);

        tapOrb(app);
        QTRY_COMPARE_WITH_TIMEOUT(app.providers->connectionStateProvider().get(), VpnConnectionState::connected, 15000);
        const QString notice = ConnectionStatus::manualProxyNotice(10809);
        QVERIFY(notice.contains(QStringLiteral("HTTP-прокси 127.0.0.1, порт 10809")));
        QQuickItem *badge = app.find(QStringLiteral("connectionBadge"));
        QTRY_COMPARE(badge->property("label").toString(), QStringLiteral("Proxy not set"));
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(badge);
        QVERIFY(spoken && spoken->text(QAccessible::Name).endsWith(notice));
        QCOMPARE(textOf(app, QStringLiteral("connectionNoticeText")), notice);
        QVERIFY(!app.find(QStringLiteral("releaseKillSwitchButton"))->isVisible());
        QVERIFY(snackBars(app).contains(notice));
        screenshot(app, QStringLiteral("dashboard-proxy-not-set"));

        tapOrb(app);
        QTRY_COMPARE(badge->property("label").toString(), QStringLiteral("Off"));
        QVERIFY(!app.find(QStringLiteral("connectionNotice"))->isVisible());
    }

    // With the kill switch on (the default), a core that keeps dying leaves the proxy on and
    // the window saying why, the orb offering to reconnect; only the disconnect button (pressed
    // here through the accessibility interface) gives the proxy back.
    void killSwitchHoldsUntilDisconnect()
    {
        test::RunningApp app;
        const auto endpoint = app.packageStandInCore(QStringLiteral(PELQ_FAKE_CORE_PATH));
        const VpnServer chosen = server(QStringLiteral("de"), QStringLiteral("de"), 1);
        start(app, {chosen});
        app.providers->selectedServerProvider().set(chosen);
        tapOrb(app);
        QTRY_COMPARE_WITH_TIMEOUT(app.providers->connectionStateProvider().get(), VpnConnectionState::connected, 15000);

        // From now on every core dies before its tunnel answers.
        test::ScopedEnvironment dying{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "10"}};
        test::ScriptedResponse late = test::ScriptedResponse::json(R"({"success":true,"ip":"203.0.113.7"})");
        late.delay = std::chrono::milliseconds(500);
        endpoint->setHandler([late](const test::RecordedRequest &) { return late; });
        QFile pidFile(QDir(app.runtimeDir()).filePath(QStringLiteral("xrayCore.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qsizetype connectedAt = app.systemProxy->operations.size();  // after the start-up's switch-off
        ::kill(pid_t(pidFile.readAll().trimmed().toLongLong()), SIGKILL);

        QTRY_COMPARE_WITH_TIMEOUT(app.providers->connectionStateProvider().get(), VpnConnectionState::blocked, 30000);
        QVERIFY(!app.systemProxy->operations.mid(connectedAt).contains(QStringLiteral("disable")));
        QQuickItem *badge = app.find(QStringLiteral("connectionBadge"));
        QTRY_COMPARE(badge->property("label").toString(), QStringLiteral("Blocked"));
        QCOMPARE(textOf(app, QStringLiteral("connectionNoticeText")),
                 QStringLiteral("Соединение потеряно — трафик заблокирован (Kill Switch)"));
        QCOMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("TAP TO RECONNECT"));

        QQuickItem *release = app.find(QStringLiteral("releaseKillSwitchButton"));
        QVERIFY(release && release->isVisible());
        screenshot(app, QStringLiteral("dashboard-blocked"));
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(release);
        QVERIFY(button && button->actionInterface());
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Отключить"));
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(app.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);
        QCOMPARE(app.systemProxy->operations.mid(connectedAt).count(QStringLiteral("disable")), 1);
        QCOMPARE(app.systemProxy->operations.last(), QStringLiteral("disable"));
        QTRY_COMPARE(badge->property("label").toString(), QStringLiteral("Off"));
    }

    // The whole path: the orb connects through the stand-in core, the badge, the orb and the
    // strip say so with live speeds, the planet faces the server; a second tap disconnects.
    void connectAndDisconnectFromTheOrb()
    {
        test::RunningApp app;
        const auto endpoint = app.packageStandInCore(QStringLiteral(PELQ_FAKE_CORE_PATH));
        const VpnServer chosen = server(QStringLiteral("Amsterdam 1"), QStringLiteral("nl"), 1);
        start(app, {server(QStringLiteral("de"), QStringLiteral("de"), 1), chosen});
        AppProviders &cells = *app.providers;
        cells.selectedServerProvider().set(chosen);

        tapOrb(app);
        QTRY_COMPARE_WITH_TIMEOUT(cells.connectionStateProvider().get(), VpnConnectionState::connected, 15000);
        QTRY_COMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("CONNECTED"));
        QQuickItem *badge = app.find(QStringLiteral("connectionBadge"));
        QCOMPARE(badge->property("label").toString(), QStringLiteral("Protected"));

        TrafficThroughProxy traffic;
        QVERIFY(traffic.start(10809));
        const QString idle = Formatters::speed(0);
        QTRY_VERIFY_WITH_TIMEOUT(metricValues(app).size() == 4 && metricValues(app).at(2) != idle, 8000);
        const QStringList values = metricValues(app);
        QCOMPARE(values.first(), QStringLiteral("Germany"));

        QQuickItem *globe = app.find(QStringLiteral("planetGlobe"));
        QCOMPARE(globe->property("connectionState").toString(), QStringLiteral("connected"));
        QCOMPARE(globe->property("focusedServerId").toString(), chosen.id);
        QVERIFY(std::abs(globe->property("facingLongitude").toDouble() - 5.3) < 1e-6);
        traffic.feed.stop();

        tapOrb(app);
        QTRY_COMPARE_WITH_TIMEOUT(cells.connectionStateProvider().get(), VpnConnectionState::disconnected, 8000);
        QTRY_COMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("TAP TO CONNECT"));
        QCOMPARE(badge->property("label").toString(), QStringLiteral("Off"));
        QCOMPARE(metricValues(app).size(), 3);
    }

    // The four looks, from chosen cell values, at the window's default size.
    void screenshots()
    {
        test::RunningApp app;
        VpnServerList servers;
        const QStringList codes{QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("nl"), QStringLiteral("fr"),
                                QStringLiteral("gb"), QStringLiteral("fi"), QStringLiteral("pl"), QStringLiteral("tr"),
                                QStringLiteral("us"), QStringLiteral("jp"), QStringLiteral("kz"), QStringLiteral("ru")};
        for (int i = 0; i < codes.size(); ++i) {
            VpnServer s = server(QStringLiteral("%1 %2").arg(codes[i].toUpper()).arg(i + 1), codes[i], 1);
            s.latencyMs = 30 + 9 * i;
            servers.append(s);
        }
        VpnServer chosen = servers[2];
        chosen.name = QStringLiteral("Amsterdam · Premium 1");
        chosen.countryName = QStringLiteral("Нидерланды");
        chosen.city = QStringLiteral("Амстердам");
        servers[2] = chosen;
        start(app, servers);
        AppProviders &cells = *app.providers;
        QCOMPARE(textOf(app, QStringLiteral("locationsText")), QStringLiteral("12 locations"));
        cells.selectedServerProvider().set(chosen);
        QTest::qWait(1300);  // the planet turns to the server
        screenshot(app, QStringLiteral("dashboard-idle"));

        cells.connectionStateProvider().set(VpnConnectionState::connecting);
        screenshot(app, QStringLiteral("dashboard-connecting"));

        VpnSessionStats stats;
        stats.publicIp = QStringLiteral("203.0.113.7");
        stats.country = QStringLiteral("Netherlands");
        stats.startedAt = QDateTime::currentDateTime().addSecs(-(42 * 60 + 17));
        stats.downloadBytes = 734'003'200;
        stats.uploadBytes = 52'428'800;
        stats.downloadSpeed = 2'621'440;
        stats.uploadSpeed = 187'392;
        cells.sessionStatsProvider().set(stats);
        cells.connectionStateProvider().set(VpnConnectionState::connected);
        QTRY_COMPARE(metricValues(app).size(), 4);
        QCOMPARE(metricValues(app).at(2), Formatters::speed(2'621'440));
        screenshot(app, QStringLiteral("dashboard-connected"));

        cells.sessionStatsProvider().set(VpnSessionStats{});
        cells.connectionStateProvider().set(VpnConnectionState::error);
        QTRY_COMPARE(textOf(app, QStringLiteral("orbLabel")), QStringLiteral("ERROR"));
        screenshot(app, QStringLiteral("dashboard-error"));
    }
};

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
