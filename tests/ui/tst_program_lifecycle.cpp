// The program as a user runs it, as separate processes: every way out (signals, the window
// manager closing the window, the desktop session's display going away) leaves the desktop's proxy off and no core
// behind, one window and one connection owner per user, and a holder killed outright does not block the next start. The
// desktop proxy is the real GNOME setting of the test services' own session.
#include "build_config.h"
#include "core/utils/json.h"
#include "domain/models/app_settings.h"
#include "local_http_server.h"
#include "test_tls.h"
#include "tray_host.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace pelq;

namespace {

// Live processes whose executable is the given file.
QList<qint64> processesRunning(const QString &executable)
{
    QList<qint64> found;
    const QString target = QFileInfo(executable).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile status(QStringLiteral("/proc/%1/stat").arg(entry));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
            continue;  // exited, waiting to be reaped
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == target)
            found.append(pid);
    }
    return found;
}

QString gsettings(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString proxyMode()
{
    return gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
}

// The test's view of the X display: the windows a process shows, the window manager's list,
// the tray's selection, and a pointer that clicks like a user's (XTEST).
struct XDisplay {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x{xcb_connect(nullptr, nullptr), &xcb_disconnect};
    xcb_window_t root = XCB_WINDOW_NONE;

    using Reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

    XDisplay()
    {
        if (!xcb_connection_has_error(x.get()))
            root = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root;
    }
    bool ok() const { return root != XCB_WINDOW_NONE; }

    xcb_atom_t atom(const char *name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 0, uint16_t(strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    Reply property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        return Reply(
            xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, name, type, 0, 1024), nullptr),
            &std::free);
    }
    bool ownedBy(xcb_window_t window, qint64 pid) const
    {
        const Reply owner = property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        return owner && xcb_get_property_value_length(owner.get()) == 4
               && *static_cast<const uint32_t *>(xcb_get_property_value(owner.get())) == uint32_t(pid);
    }

    // The process's window that the window manager manages (shown); none while it is hidden.
    xcb_window_t managedWindowOf(qint64 pid) const
    {
        const Reply clients = property(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        if (!clients)
            return XCB_WINDOW_NONE;
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
        const int count = xcb_get_property_value_length(clients.get()) / int(sizeof(xcb_window_t));
        for (int i = 0; i < count; ++i) {
            if (ownedBy(windows[i], pid))
                return windows[i];
        }
        return XCB_WINDOW_NONE;
    }

    // The process's mapped windows anywhere in the tree, with their place on the screen.
    QList<std::pair<xcb_window_t, QRect>> viewableWindowsOf(qint64 pid, xcb_window_t under = XCB_WINDOW_NONE) const
    {
        QList<std::pair<xcb_window_t, QRect>> found;
        const xcb_window_t parent = under == XCB_WINDOW_NONE ? root : under;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), parent), nullptr), &std::free);
        if (!tree)
            return found;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t child = children[i];
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), child), nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            if (ownedBy(child, pid)) {
                std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                    xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), child), nullptr), &std::free);
                std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
                    xcb_translate_coordinates_reply(x.get(), xcb_translate_coordinates(x.get(), child, root, 0, 0),
                                                    nullptr),
                    &std::free);
                if (geometry && place)
                    found.append({child, QRect(place->dst_x, place->dst_y, geometry->width, geometry->height)});
            }
            found += viewableWindowsOf(pid, child);
        }
        return found;
    }

    bool trayShown() const
    {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), atom("_NET_SYSTEM_TRAY_S0")),
                                          nullptr),
            &std::free);
        return owner && owner->owner != XCB_WINDOW_NONE;
    }

    void click(QPoint at, uint8_t button) const
    {
        xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_test_fake_input(x.get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(x.get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(x.get());
    }

    // Asks the window manager to close the process's window, as its close button or a
    // taskbar's "Close" does (_NET_CLOSE_WINDOW; the manager then sends WM_DELETE_WINDOW).
    // False when no managed window belongs to the process.
    bool askWindowManagerToClose(qint64 pid) const
    {
        const xcb_window_t window = managedWindowOf(pid);
        if (window == XCB_WINDOW_NONE)
            return false;
        xcb_client_message_event_t close{};
        close.response_type = XCB_CLIENT_MESSAGE;
        close.format = 32;
        close.window = window;
        close.type = atom("_NET_CLOSE_WINDOW");
        close.data.data32[1] = 2;  // asked for by the user, through a pager or taskbar
        xcb_send_event(x.get(), 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&close));
        xcb_flush(x.get());
        return true;
    }
};

// A private X display, for a desktop session that can end under the program.
struct PrivateDisplay {
    QProcess server;
    QString name;

    bool start()
    {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        while (!out.contains('\n') && waited.elapsed() < 10000) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
        }
        name = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    ~PrivateDisplay()
    {
        server.kill();
        server.waitForFinished(2000);
    }
};

// One user's world: its folders, a panel with one server, the public-IP lookup the tunnel
// check asks, and the stand-in core where the program keeps its core.
struct UserWorld {
    QTemporaryDir root;
    QTcpServer serverPort;
    std::unique_ptr<test::LocalHttpServer> panel = std::make_unique<test::LocalHttpServer>();
    std::unique_ptr<test::LocalHttpServer> publicIp =
        test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");

    QString path(const QString &relative) const { return root.filePath(relative); }
    QString runtimeDir() const { return path(QStringLiteral("data/pelq/pelq/pelq/runtime")); }
    QString corePath() const { return QDir(runtimeDir()).filePath(build::coreFileName()); }
    QString pidFile() const { return QDir(runtimeDir()).filePath(QStringLiteral("xrayCore.pid")); }

    UserWorld()
    {
        serverPort.listen(QHostAddress(QStringLiteral("127.0.0.2")));
        const QByteArray link =
            QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:%1?security=reality&pbk=k#DE")
                .arg(serverPort.serverPort())
                .toUtf8();
        panel->useTls();
        panel->setHandler([link](const test::RecordedRequest &) { return test::ScriptedResponse::text(200, link); });
        panel->start();
        for (const char *dir : {"data", "config/pelq", "run"})
            QDir().mkpath(path(QString::fromLatin1(dir)));
        // gsettings reads dconf's database in the configuration folder itself (only writes go
        // through the session's dconf service): this world's folder shows the session's one.
        const QString sessionDconf = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("dconf"));
        QDir().mkpath(sessionDconf);
        QFile::link(sessionDconf, path(QStringLiteral("config/dconf")));
        QFile::setPermissions(path(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(runtimeDir());
        QFile::copy(QStringLiteral(PELQ_FAKE_CORE_PATH), corePath());
        setSettings(true);
    }

    // A failed check can leave a core behind; it would hold the fixed ports for the next test.
    ~UserWorld()
    {
        for (const qint64 pid : processesRunning(corePath()))
            ::kill(pid_t(pid), SIGKILL);
    }

    void setSettings(bool autoConnect)
    {
        const AppSettings settings = AppSettings{}.copyWith(
            {.autoConnect = autoConnect,
             .autoUpdateSubscription = false,
             .subscriptionUrl = QStringLiteral("https://localhost:%1/sub").arg(panel->url().port())});
        QSettings stored(path(QStringLiteral("config/pelq/pelq.conf")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("pelq_settings_v1"), json::compact(settings.toJson()));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        env.insert(QStringLiteral("PELQ_TEST_PUBLIC_IP_URL"), publicIp->url().toString());
        env.insert(QStringLiteral("PELQ_TEST_CA_FILE"), test::TestTls::shared().authorityPath);
        // The stand-in core, whatever core the build packaged.
        env.insert(QStringLiteral("PELQ_CORE"), QStringLiteral(PELQ_FAKE_CORE_PATH));
        env.insert(QStringLiteral("PELQ_TEST_ALLOWED_SUBSCRIPTION_HOST"), QStringLiteral("localhost"));
        // Each world its own store: the session's keyring would hand the next world this one's
        // cached servers, whose ports are closed by then.
        env.insert(QStringLiteral("PELQ_TEST_SECURE_STORE_FILE"), path(QStringLiteral("data/secure_store.json")));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelq.*.info=true"));
        return env;
    }
};

// One run of the program, its log gathered as it comes.
struct Program {
    QProcess process;
    QByteArray log;

    void start(const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { log += process.readAll(); });
        process.start(QStringLiteral(PELQ_TEST_PROGRAM_PATH), arguments);
    }
    qint64 pid() const { return process.processId(); }
    bool logged(const char *text) const { return log.contains(text); }
    void signal(int number) const { ::kill(pid_t(process.processId()), number); }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// The program's icon in the tray: its one small window on screen.
std::optional<QRect> trayIconOf(const XDisplay &display, qint64 pid)
{
    for (const auto &[window, place] : display.viewableWindowsOf(pid)) {
        if (place.width() <= 64 && place.height() <= 64)
            return place;
    }
    return std::nullopt;
}

// An open menu of the program: a window of its own that is neither its main window nor the
// icon; an invalid rectangle while there is none.
QRect popupOf(const XDisplay &display, qint64 pid, const QRect &icon)
{
    const xcb_window_t main = display.managedWindowOf(pid);
    for (const auto &[window, place] : display.viewableWindowsOf(pid)) {
        if (window != main && place != icon && place.width() < 600)
            return place;
    }
    return {};
}

void waitConnected(Program &program)
{
    QTRY_VERIFY2_WITH_TIMEOUT(program.logged("pelq.vpn: connected"), program.log.right(3000).constData(), 20000);
    QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
}

}  // namespace

class TestProgramLifecycle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("PELQ_TEST_SERVICES") != u"1"
            || QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP("needs the test services (their own session bus and dconf) and gsettings");
    }
    void init()
    {
        gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                   QStringLiteral("'none'")});
    }

    void everyWayOutDisconnects_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("duringConnect");
        QTest::addColumn<bool>("coreIgnoresTerm");
        QTest::addColumn<bool>("killSwitchHolds");
        QTest::addRow("SIGTERM") << QStringLiteral("SIGTERM") << false << false << false;
        QTest::addRow("SIGINT") << QStringLiteral("SIGINT") << false << false << false;
        QTest::addRow("SIGHUP") << QStringLiteral("SIGHUP") << false << false << false;
        QTest::addRow("desktop session ends") << QStringLiteral("display") << false << false << false;
        QTest::addRow("window manager closes the window") << QStringLiteral("close") << false << false << false;
        QTest::addRow("SIGTERM while connecting") << QStringLiteral("SIGTERM") << true << false << false;
        QTest::addRow("SIGTERM, core ignores it") << QStringLiteral("SIGTERM") << false << true << false;
        // The last-moment exit, with the proxy held on the dead inbound.
        QTest::addRow("desktop session ends while the kill switch holds")
            << QStringLiteral("display") << false << false << true;
    }
    // Openbox on a loaded machine now and then drops a close request: the program never gets
    // WM_DELETE_WINDOW. A user would click again; so does the test, timing the exit from the
    // request that arrived.
    static bool askToCloseUntilItEnds(Program &program, QElapsedTimer &exitTime)
    {
        for (int request = 0; request < 3; ++request) {
            exitTime.restart();
            if (!XDisplay().askWindowManagerToClose(program.process.processId()))
                return false;
            if (program.process.waitForFinished(2000))
                return true;
            program.log += program.process.readAll();
            if (program.logged("exiting: the window was closed"))
                return true;
        }
        return true;
    }

    void everyWayOutDisconnects()
    {
        QFETCH(QString, way);
        QFETCH(bool, duringConnect);
        QFETCH(bool, coreIgnoresTerm);
        QFETCH(bool, killSwitchHolds);
        UserWorld world;
        QProcessEnvironment env = world.environment();
        PrivateDisplay display;
        if (way == u"display") {
            QVERIFY(display.start());
            env.insert(QStringLiteral("DISPLAY"), display.name);
        }
        // A lookup that takes the connection but never answers keeps the tunnel check going.
        QTcpServer silentLookup;
        if (duringConnect) {
            QVERIFY(silentLookup.listen(QHostAddress::LocalHost));
            env.insert(QStringLiteral("PELQ_TEST_PUBLIC_IP_URL"),
                       QStringLiteral("https://127.0.0.1:%1/").arg(silentLookup.serverPort()));
        }
        if (coreIgnoresTerm)
            env.insert(QStringLiteral("PELQ_FAKE_CORE_IGNORE_TERM"), QStringLiteral("1"));
        // The kill switch holds only a proxy the desktop is known to have taken.
        if (killSwitchHolds)
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));

        Program program;
        program.start(env);
        if (duringConnect) {
            QTRY_COMPARE_WITH_TIMEOUT(proxyMode(), QStringLiteral("'manual'"), 20000);
            QVERIFY(!program.logged("pelq.vpn: connected"));
        } else {
            waitConnected(program);
        }
        QCOMPARE(processesRunning(world.corePath()).size(), 1);
        QVERIFY(QFile::exists(world.pidFile()));
        if (killSwitchHolds) {
            // The core dies and the tunnel check fails from now on.
            world.publicIp->setHandler(
                [](const test::RecordedRequest &) { return test::ScriptedResponse::json("{}", 500); });
            for (const qint64 pid : processesRunning(world.corePath()))
                ::kill(pid_t(pid), SIGKILL);
            QTRY_VERIFY2_WITH_TIMEOUT(program.logged("traffic is blocked"), program.log.right(3000).constData(), 60000);
            QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        }

        QElapsedTimer exitTime;
        exitTime.start();
        if (way == u"SIGTERM")
            program.signal(SIGTERM);
        else if (way == u"SIGINT")
            program.signal(SIGINT);
        else if (way == u"SIGHUP")
            program.signal(SIGHUP);
        else if (way == u"close")
            QVERIFY(askToCloseUntilItEnds(program, exitTime));
        else
            display.server.kill();
        QVERIFY2(program.process.state() == QProcess::NotRunning || program.process.waitForFinished(5000),
                 program.log.right(3000).constData());
        QVERIFY2(exitTime.elapsed() < 3000, qPrintable(QStringLiteral("took %1 ms").arg(exitTime.elapsed())));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        if (way == u"close")
            QVERIFY(program.logged("exiting: the window was closed"));

        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
        QCOMPARE(processesRunning(world.corePath()), QList<qint64>{});
        QVERIFY(!QFile::exists(world.pidFile()));
    }

    // With a tray, closing the window only hides it: the tunnel stays up. A click on the icon
    // brings the window back; Выход in the icon's menu ends the program through the ordered
    // exit. (Without a tray, closing ends the program: everyWayOutDisconnects.)
    void trayKeepsTheTunnelUntilQuit()
    {
        XDisplay display;
        QVERIFY(display.ok());
        test::TrayHost host([&display] { return display.trayShown(); });
        QVERIFY2(host.start(), "trayer must be installed (scripts/setup.sh) and show a tray");
        UserWorld world;
        Program program;
        program.start(world.environment());
        waitConnected(program);
        QTRY_VERIFY_WITH_TIMEOUT(program.logged("pelq.tray: the icon is in the tray"), 10000);
        const QList<qint64> core = processesRunning(world.corePath());

        QVERIFY(display.askWindowManagerToClose(program.pid()));
        QTRY_VERIFY(program.logged("the window went into the tray"));
        QTRY_COMPARE(display.managedWindowOf(program.pid()), xcb_window_t(XCB_WINDOW_NONE));
        QTest::qWait(1000);
        QCOMPARE(program.process.state(), QProcess::Running);
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(processesRunning(world.corePath()), core);

        std::optional<QRect> icon;
        QTRY_VERIFY((icon = trayIconOf(display, program.pid())).has_value());
        display.click(icon->center(), 1);
        QTRY_VERIFY(display.managedWindowOf(program.pid()) != XCB_WINDOW_NONE);

        display.click(icon->center(), 3);
        QRect menu;
        QTRY_VERIFY((menu = popupOf(display, program.pid(), *icon)).isValid());
        display.click(QPoint(menu.center().x(), menu.bottom() - 8), 1);  // the last entry
        QVERIFY2(program.process.waitForFinished(5000), program.log.right(3000).constData());
        QVERIFY(program.logged("exiting: Выход in the tray menu"));
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
        QCOMPARE(processesRunning(world.corePath()), QList<qint64>{});
    }

    // Launch at login (--hidden): into the tray where there is one, connecting as the settings
    // ask; a second start shows the window. Without a tray the window is shown at once.
    void launchAtLoginStartsHidden_data()
    {
        QTest::addColumn<bool>("withTray");
        QTest::addRow("tray") << true;
        QTest::addRow("no tray") << false;
    }
    void launchAtLoginStartsHidden()
    {
        QFETCH(bool, withTray);
        XDisplay display;
        QVERIFY(display.ok());
        test::TrayHost host([&display] { return display.trayShown(); });
        if (withTray)
            QVERIFY2(host.start(), "trayer must be installed (scripts/setup.sh) and show a tray");
        UserWorld world;
        Program program;
        program.start(world.environment(), {QStringLiteral("--hidden")});
        waitConnected(program);
        if (!withTray) {
            QTRY_VERIFY(display.managedWindowOf(program.pid()) != XCB_WINDOW_NONE);
            QVERIFY(program.logged("no tray to start hidden in"));
        } else {
            QVERIFY(program.logged("pelq.tray: the icon is in the tray"));
            QCOMPARE(display.managedWindowOf(program.pid()), xcb_window_t(XCB_WINDOW_NONE));
            Program second;
            second.start(world.environment());
            QVERIFY(second.process.waitForFinished(10000));
            QTRY_VERIFY(display.managedWindowOf(program.pid()) != XCB_WINDOW_NONE);
        }
        program.signal(SIGTERM);
        QVERIFY(program.process.waitForFinished(5000));
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
    }

    // A second start shows the running window and leaves with 0; the running connection and
    // its proxy stay as they were.
    void secondStartShowsTheRunningWindow()
    {
        UserWorld world;
        Program first;
        first.start(world.environment());
        waitConnected(first);
        const QList<qint64> core = processesRunning(world.corePath());

        Program second;
        second.start(world.environment());
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY(second.logged("already running"));
        QTRY_VERIFY(first.logged("a second start asked for the window"));

        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(processesRunning(world.corePath()), core);
        QCOMPARE(first.process.state(), QProcess::Running);
        first.signal(SIGTERM);
        QVERIFY(first.process.waitForFinished(5000));
    }

    // pelqctl connect beside the program refuses without touching the program's session.
    void pelqctlBesideTheProgramRefuses()
    {
        UserWorld world;
        Program program;
        program.start(world.environment());
        waitConnected(program);
        const QList<qint64> core = processesRunning(world.corePath());

        QProcess pelqctl;
        pelqctl.setProcessEnvironment(world.environment());
        pelqctl.start(
            QStringLiteral(PELQ_PELQCTL_PATH),
            {QStringLiteral("connect"),
             QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:1?security=reality&pbk=k#X"),
             QStringLiteral("--seconds"), QStringLiteral("5"), QStringLiteral("--public-ip"),
             world.publicIp->url().toString(), QStringLiteral("--ca-file"), test::TestTls::shared().authorityPath});
        QVERIFY(pelqctl.waitForFinished(10000));
        QCOMPARE(pelqctl.exitCode(), 1);
        const QByteArray error = pelqctl.readAllStandardError();
        const QByteArray expected = QByteArray("the PELQ VPN window (pid ")
                                    + QByteArray::number(program.process.processId())
                                    + QByteArray(") holds the connection");
        QVERIFY2(error.contains(expected), error.constData());
        QVERIFY(pelqctl.readAllStandardOutput().isEmpty());

        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(processesRunning(world.corePath()), core);
        program.signal(SIGTERM);
        QVERIFY(program.process.waitForFinished(5000));
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
    }

    // The program started beside a pelqctl session leaves that session's proxy and core alone,
    // and a second pelqctl connect refuses too.
    void programBesidePelqctlLeavesItsSessionAlone()
    {
        UserWorld world;
        const QString core = QStringLiteral(PELQ_FAKE_CORE_PATH);
        const QStringList arguments{
            QStringLiteral("connect"),
            QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:1?security=reality&pbk=k#X"),
            QStringLiteral("--seconds"),
            QStringLiteral("60"),
            QStringLiteral("--core"),
            core,
            QStringLiteral("--data-dir"),
            world.path(QStringLiteral("pelqctl")),
            QStringLiteral("--public-ip"),
            world.publicIp->url().toString(),
            QStringLiteral("--ca-file"),
            test::TestTls::shared().authorityPath};
        QProcess pelqctl;
        pelqctl.setProcessEnvironment(world.environment());
        pelqctl.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray pelqctlOut;
        connect(&pelqctl, &QProcess::readyRead, this, [&] { pelqctlOut += pelqctl.readAll(); });
        pelqctl.start(QStringLiteral(PELQ_PELQCTL_PATH), arguments);
        QTRY_VERIFY_WITH_TIMEOUT(pelqctlOut.contains("{\"state\":\"connected\"}"), 20000);
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));

        QProcess secondPelqctl;
        secondPelqctl.setProcessEnvironment(world.environment());
        secondPelqctl.start(QStringLiteral(PELQ_PELQCTL_PATH), arguments);
        QVERIFY(secondPelqctl.waitForFinished(10000));
        QCOMPARE(secondPelqctl.exitCode(), 1);
        QVERIFY(secondPelqctl.readAllStandardError().contains("another pelqctl connect"));

        world.setSettings(false);
        Program program;
        program.start(world.environment());
        QTRY_VERIFY_WITH_TIMEOUT(program.logged("start-up cleanup skipped"), 20000);
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(pelqctl.state(), QProcess::Running);
        QVERIFY(!pelqctlOut.contains("disconnected"));

        // Its exit leaves the session alone as well.
        program.signal(SIGTERM);
        QVERIFY(program.process.waitForFinished(5000));
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        pelqctl.terminate();
        QVERIFY(pelqctl.waitForFinished(10000));
        QCOMPARE(pelqctl.exitCode(), 0);
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
    }

    // The user's own company proxy is back after the program leaves, however it leaves: its
    // ordered exit, or a kill and then the next start. On KDE, kioslaverc's too.
    void companyProxyComesBack_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("killed");
        QTest::addRow("GNOME, SIGTERM") << QStringLiteral("GNOME") << false;
        QTest::addRow("GNOME, SIGKILL and the next start") << QStringLiteral("GNOME") << true;
        QTest::addRow("KDE, SIGKILL and the next start") << QStringLiteral("KDE") << true;
    }
    void companyProxyComesBack()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, killed);
        if (desktop == u"KDE" && QStandardPaths::findExecutable(QStringLiteral("kwriteconfig5")).isEmpty())
            QFAIL("kwriteconfig5 missing: run scripts/setup.sh");
        const QString proxy = QStringLiteral("org.gnome.system.proxy");
        const QString http = QStringLiteral("org.gnome.system.proxy.http");
        const auto host = [&] { return gsettings({QStringLiteral("get"), http, QStringLiteral("host")}); };
        const auto port = [&] { return gsettings({QStringLiteral("get"), http, QStringLiteral("port")}); };
        gsettings({QStringLiteral("set"), proxy, QStringLiteral("mode"), QStringLiteral("'manual'")});
        gsettings({QStringLiteral("set"), http, QStringLiteral("host"), QStringLiteral("'proxy.corp.invalid'")});
        gsettings({QStringLiteral("set"), http, QStringLiteral("port"), QStringLiteral("3128")});
        UserWorld world;
        QProcessEnvironment env = world.environment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        const auto kde = [&](const QStringList &arguments) {
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.start(arguments.first(), QStringList{QStringLiteral("--file"), QStringLiteral("kioslaverc"),
                                                      QStringLiteral("--group"), QStringLiteral("Proxy Settings")}
                                              + arguments.mid(1));
            tool.waitForFinished(10000);
            return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
        };
        const QString companyKde = QStringLiteral("http://proxy.corp.invalid 3128");
        if (desktop == u"KDE") {
            kde({QStringLiteral("kwriteconfig5"), QStringLiteral("--key"), QStringLiteral("ProxyType"),
                 QStringLiteral("1")});
            kde({QStringLiteral("kwriteconfig5"), QStringLiteral("--key"), QStringLiteral("httpProxy"), companyKde});
        }
        const auto kdeHttp = [&] {
            return kde({QStringLiteral("kreadconfig5"), QStringLiteral("--key"), QStringLiteral("httpProxy")});
        };

        Program first;
        first.start(env);
        waitConnected(first);
        QCOMPARE(host(), QStringLiteral("'127.0.0.1'"));
        if (desktop == u"KDE")
            QCOMPARE(kdeHttp(), QStringLiteral("http://127.0.0.1 10809"));
        first.signal(killed ? SIGKILL : SIGTERM);
        QVERIFY(first.process.waitForFinished(10000));
        if (killed) {
            QCOMPARE(host(), QStringLiteral("'127.0.0.1'"));  // nobody gave it back yet
            world.setSettings(false);
            Program next;
            next.start(env);
            QTRY_COMPARE_WITH_TIMEOUT(host(), QStringLiteral("'proxy.corp.invalid'"), 20000);
            if (desktop == u"KDE")
                QTRY_COMPARE_WITH_TIMEOUT(kdeHttp(), companyKde, 10000);
            next.signal(SIGTERM);
            QVERIFY(next.process.waitForFinished(10000));
        }
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(host(), QStringLiteral("'proxy.corp.invalid'"));
        QCOMPARE(port(), QStringLiteral("3128"));
        if (desktop == u"KDE")
            QCOMPARE(kdeHttp(), companyKde);
        gsettings({QStringLiteral("reset-recursively"), proxy});
        gsettings({QStringLiteral("reset-recursively"), http});
    }

    // A holder killed outright leaves its lock and socket behind: the next start takes over
    // and cleans up what the killed one left (its proxy and its core).
    void staleLockDoesNotBlockTheNextStart()
    {
        UserWorld world;
        Program killed;
        killed.start(world.environment());
        waitConnected(killed);
        const QList<qint64> orphan = processesRunning(world.corePath());
        QCOMPARE(orphan.size(), 1);
        killed.signal(SIGKILL);
        QVERIFY(killed.process.waitForFinished(5000));
        QVERIFY(QFile::exists(world.path(QStringLiteral("run/pelq-connection.lock"))));

        world.setSettings(false);
        Program next;
        next.start(world.environment());
        QTRY_COMPARE_WITH_TIMEOUT(proxyMode(), QStringLiteral("'none'"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(processesRunning(world.corePath()), QList<qint64>{}, 10000);
        QCOMPARE(next.process.state(), QProcess::Running);
        QVERIFY(!next.logged("already running"));
        next.signal(SIGTERM);
        QVERIFY(next.process.waitForFinished(5000));
        QCOMPARE(next.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgramLifecycle)
#include "tst_program_lifecycle.moc"
