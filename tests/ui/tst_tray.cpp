// The tray icon on a real X11 system tray (trayer, started here) and what closing the window
// does with and without one: the menu follows the connection and acts on it, closing hides
// the window while the tunnel stays up, and without a tray closing ends the program.
#include "program/tray_icon.h"
#include "scoped_environment.h"
#include "tray_host.h"
#include "ui/bridge/app_router.h"
#include "ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWidget>

#include <csignal>

using namespace pelq;

namespace {

VpnServer server(const QString &name)
{
    VpnServer s;
    s.id = name;
    s.name = name;
    s.countryCode = QStringLiteral("nl");
    s.protocol = QStringLiteral("VLESS");
    s.host = QStringLiteral("127.0.0.2");
    s.port = 1;
    s.shareUri =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:1?security=reality&pbk=k#%1").arg(name);
    return s;
}

QStringList menuTexts(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions()) {
        if (action->isVisible())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->isVisible() && action->text() == text)
            return action;
    }
    return nullptr;
}

// The icon's own window in the tray, as the pointer meets it.
QWidget *iconWidget()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys"))
            return widget;
    }
    return nullptr;
}

void clickClose(test::RunningApp &app)
{
    QQuickItem *close = app.find(QStringLiteral("closeButton"));
    QVERIFY(close);
    QTest::mouseClick(app.window, Qt::LeftButton, {},
                      close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
}

struct Fixture {
    test::RunningApp app;
    std::unique_ptr<test::LocalHttpServer> endpoint = app.packageStandInCore(QStringLiteral(PELQ_FAKE_CORE_PATH));
    QStringList exits;
    std::unique_ptr<TrayIcon> tray;

    void start()
    {
        const VpnServer chosen = server(QStringLiteral("Amsterdam 1"));
        app.startWithCachedList({chosen}, QStringLiteral("https://127.0.0.1:1/api/sub/Tk7pQ2wErT9yUiO3"));
        app.providers->selectedServerProvider().set(chosen);
        tray = std::make_unique<TrayIcon>(*app.engine, *app.window, [this](const QString &reason) { exits << reason; });
    }
    AppProviders &cells() { return *app.providers; }
};

}  // namespace

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X11 display (scripts/with-test-services.sh)");
    }

    // The menu as the user meets it, driven through its actions and the icon's own window:
    // connect, the picture and tooltip follow, the chosen server opens the servers screen,
    // disconnect, and Выход takes the program's way out.
    void menuFollowsAndDrivesTheConnection()
    {
        test::TrayHost host(&TrayIcon::desktopHasTray);
        QVERIFY2(host.start(), "trayer must be installed (scripts/setup.sh) and show a tray");
        Fixture f;
        f.start();
        QVERIFY(f.tray->show());
        QTRY_VERIFY(iconWidget() && iconWidget()->isVisible());
        QTRY_VERIFY(f.tray->icon()->geometry().isValid());  // docked in the tray

        QMenu &menu = *f.tray->menu();
        QCOMPARE(menuTexts(menu), (QStringList{TrayIcon::kConnectText, QStringLiteral("Сервер: Amsterdam 1"),
                                               QStringLiteral("-"), TrayIcon::kOpenText, TrayIcon::kQuitText}));
        QCOMPARE(f.tray->icon()->toolTip(), QStringLiteral("PELQ VPN: Off"));
        const qint64 offPicture = f.tray->icon()->icon().cacheKey();

        actionNamed(menu, TrayIcon::kConnectText)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(f.cells().connectionStateProvider().get(), VpnConnectionState::connected, 15000);
        QCOMPARE(menu.actions().first()->text(), TrayIcon::kDisconnectText);
        QCOMPARE(f.tray->icon()->toolTip(), QStringLiteral("PELQ VPN: Protected"));
        QVERIFY(f.tray->icon()->icon().cacheKey() != offPicture);

        // The screenshot of the open menu, popped up by a right click on the icon.
        QWidget *icon = iconWidget();
        QTest::mouseClick(icon, Qt::RightButton, {}, icon->rect().center());
        QTRY_VERIFY(menu.isVisible());
        QTest::qWait(200);
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QDir().mkpath(QStringLiteral(PELQ_SCREENSHOT_DIR));
        QVERIFY(shot.save(QStringLiteral(PELQ_SCREENSHOT_DIR "/tray_menu.png")));
        menu.hide();

        f.app.window->hide();
        actionNamed(menu, QStringLiteral("Сервер: Amsterdam 1"))->trigger();
        QTRY_VERIFY(f.app.window->isVisible());
        auto *router = f.app.engine->singletonInstance<AppRouter *>(qmlTypeId("Pelq", 1, 0, "AppRouter"));
        QCOMPARE(router->location(), QStringLiteral("/servers"));

        actionNamed(menu, TrayIcon::kDisconnectText)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(f.cells().connectionStateProvider().get(), VpnConnectionState::disconnected, 8000);
        QCOMPARE(menu.actions().first()->text(), TrayIcon::kConnectText);
        QCOMPARE(f.tray->icon()->icon().cacheKey(), offPicture);

        f.cells().selectedServerProvider().set(std::nullopt);
        QCOMPARE(menu.actions().at(1)->text(), TrayIcon::kNoServerText);

        QVERIFY(f.exits.isEmpty());
        actionNamed(menu, TrayIcon::kQuitText)->trigger();
        QCOMPARE(f.exits, QStringList{QStringLiteral("Выход in the tray menu")});
    }

    // A kill switch that blocks: the toggle offers to reconnect and a second entry lets go,
    // as the dashboard's orb and its disconnect button do.
    void blockedOffersReconnectAndRelease()
    {
        test::TrayHost host(&TrayIcon::desktopHasTray);
        QVERIFY2(host.start(), "trayer must be installed (scripts/setup.sh) and show a tray");
        Fixture f;
        f.start();
        QVERIFY(f.tray->show());
        QMenu &menu = *f.tray->menu();
        actionNamed(menu, TrayIcon::kConnectText)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(f.cells().connectionStateProvider().get(), VpnConnectionState::connected, 15000);

        // From now on every core dies before its tunnel answers.
        test::ScopedEnvironment dying{{"PELQ_FAKE_CORE_EXIT_AFTER_MS", "10"}};
        QFile pidFile(QDir(f.app.runtimeDir()).filePath(QStringLiteral("xrayCore.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        ::kill(pid_t(pidFile.readAll().trimmed().toLongLong()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(f.cells().connectionStateProvider().get(), VpnConnectionState::blocked, 30000);
        QCOMPARE(menuTexts(menu),
                 (QStringList{TrayIcon::kConnectText, QStringLiteral("Сервер: Amsterdam 1"), TrayIcon::kDisconnectText,
                              QStringLiteral("-"), TrayIcon::kOpenText, TrayIcon::kQuitText}));
        QCOMPARE(f.tray->icon()->toolTip(), QStringLiteral("PELQ VPN: Blocked"));

        actionNamed(menu, TrayIcon::kDisconnectText)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(f.cells().connectionStateProvider().get(), VpnConnectionState::disconnected, 8000);
        QVERIFY(!actionNamed(menu, TrayIcon::kDisconnectText));
    }

    // With a tray, the close button hides the window and the tunnel stays up, with nothing
    // drawn while hidden; the notice comes once per user; a click on the icon brings the
    // window back.
    void closeHidesIntoTheTray()
    {
        test::TrayHost host(&TrayIcon::desktopHasTray);
        QVERIFY2(host.start(), "trayer must be installed (scripts/setup.sh) and show a tray");
        Fixture f;
        f.start();
        QVERIFY(f.tray->show());
        f.tray->menu()->actions().first()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(f.cells().connectionStateProvider().get(), VpnConnectionState::connected, 15000);
        const QStringList proxyCalls = f.app.systemProxy->operations;
        QSignalSpy notices(f.tray.get(), &TrayIcon::hiddenNoticeShown);

        clickClose(f.app);
        QTRY_VERIFY(!f.app.window->isVisible());
        QVERIFY(f.exits.isEmpty());
        QCOMPARE(notices.count(), 1);
        QCOMPARE(f.app.store->values.value(TrayIcon::kHiddenNoticeShownKey), QStringLiteral("1"));

        // Hidden: the session's figures still change every second, and nothing is drawn.
        QSignalSpy frames(f.app.window, &QQuickWindow::frameSwapped);
        QTest::qWait(2500);
        QCOMPARE(frames.count(), 0);
        QCOMPARE(f.cells().connectionStateProvider().get(), VpnConnectionState::connected);
        QCOMPARE(f.app.systemProxy->operations, proxyCalls);

        QWidget *icon = iconWidget();
        QVERIFY(icon);
        QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
        QTRY_VERIFY(f.app.window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(f.app.window));

        clickClose(f.app);
        QTRY_VERIFY(!f.app.window->isVisible());
        QCOMPARE(notices.count(), 1);
        QVERIFY(f.exits.isEmpty());
        QCOMPARE(f.cells().connectionStateProvider().get(), VpnConnectionState::connected);
    }

    // Without a tray nothing is made, and closing ends the program; so does closing after the
    // tray went away under a shown icon.
    void closeEndsTheProgramWithoutATray_data()
    {
        QTest::addColumn<bool>("trayWentAway");
        QTest::addRow("no tray at all") << false;
        QTest::addRow("the tray went away") << true;
    }
    void closeEndsTheProgramWithoutATray()
    {
        QFETCH(bool, trayWentAway);
        Fixture f;
        f.start();
        if (trayWentAway) {
            auto host = std::make_unique<test::TrayHost>(&TrayIcon::desktopHasTray);
            QVERIFY(host->start());
            QVERIFY(f.tray->show());
        } else {
            QVERIFY(!f.tray->show());
            QVERIFY(!f.tray->icon());
        }
        clickClose(f.app);
        QCOMPARE(f.exits, QStringList{QStringLiteral("the window was closed")});
        QCOMPARE(f.app.store->values.value(TrayIcon::kHiddenNoticeShownKey), QString());
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
