#include "program/program.h"

#include "app/providers.h"
#include "data/vpn/config/local_inbounds.h"
#include "platform/connection_lock.h"
#include "platform/exit_signals.h"
#include "platform/platform_registration.h"
#include "program/app_lifetime.h"
#include "program/instance_channel.h"
#include "program/scene_renderer.h"
#include "program/tray_icon.h"
#include "ui/bridge/pelq_app.h"
#include "ui/bridge/qml_context.h"
#include "ui/bridge/qt_strings.h"
#include "ui/theme/ui_assets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>

#include <atomic>
#include <csignal>

Q_LOGGING_CATEGORY(lcProgram, "pelq.program")

namespace pelq {
namespace {

using namespace std::chrono_literals;

}  // namespace

int runProgram(int argc, char *argv[], const std::function<void(PlatformServices &)> &adjust)
{
    // A QApplication only for the tray icon (Qt keeps it in QtWidgets); no widget style is
    // loaded unless the icon's menu is made, and that waits for the first frame.
    QApplication app(argc, argv);
    // Launch at login: into the tray when the desktop has one.
    const bool startHidden = QCoreApplication::arguments().contains(QStringLiteral("--hidden"));
    QGuiApplication::setOrganizationName(QStringLiteral("pelq"));
    QGuiApplication::setApplicationName(QStringLiteral("pelq"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PELQ VPN"));
    // The menu entry's name: Wayland's app id, and how desktops match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.pelqvpn.pelq"));

    // One window per user: a running one is brought to the front and this start ends.
    const QString channelPath = InstanceChannel::defaultPath();
    if (InstanceChannel::askToShow(channelPath, 1s)) {
        qCInfo(lcProgram) << "already running: its window was brought to the front";
        return 0;
    }
    ConnectionLock lock;
    bool ownsConnection = lock.tryAcquire(ConnectionLock::Holder::program);
    if (!ownsConnection) {
        const std::optional<ConnectionLock::Owner> owner = lock.owner();
        if (!owner || owner->holder == ConnectionLock::Holder::program) {
            // Another program is starting and does not listen yet.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 3000) {
                if (InstanceChannel::askToShow(channelPath, 500ms))
                    break;
            }
            qCInfo(lcProgram) << "already running";
            return 0;
        }
        qCWarning(lcProgram) << "pelqctl connect (pid" << owner->pid
                             << ") owns the connection: this window leaves it alone";
    }

    UiAssets::registerFonts();
    installQtStringsInRussian();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    chooseSceneRenderer();
    PlatformServices platform = registerPlatformServices(local_inbounds::systemProxies());
    if (adjust)
        adjust(platform);
    AppProviders providers(std::move(platform));
    // The keyring and the cache are read once the window is on screen.
    providers.holdServerListUntilStarted();
    PelqApp controller(providers);
    AppLifetime lifetime(providers);
    lifetime.setOwnsConnection(ownsConnection);
    controller.connection().setOwnershipCheck([&lock, &lifetime, &ownsConnection] {
        // Taken over once the other holder has ended.
        if (!ownsConnection && lock.tryAcquire(ConnectionLock::Holder::program)) {
            ownsConnection = true;
            lifetime.setOwnsConnection(true);
        }
        return ownsConnection;
    });

    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::exitRequested, &lifetime,
                     [&lifetime](int number) { lifetime.requestExit(QStringLiteral("signal %1").arg(number)); });
    // The desktop session is ending: disconnect now, while the session bus is still there.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &lifetime, [&lifetime](QSessionManager &) {
        lifetime.requestExit(QStringLiteral("the desktop session ends"));
    });
    // The window's close goes through the same exit.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QQmlApplicationEngine engine;
    QmlContext::install(engine, providers, controller);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Pelq/shell/Main.qml")));
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    TrayIcon tray(engine, *window, [&lifetime](const QString &reason) { lifetime.requestExit(reason); });
    // A first-run dialog in a hidden window would wait for ever.
    QObject::connect(&controller, &PelqApp::firstRunDialogChanged, window, [&controller, window] {
        if (controller.firstRunDialogOpen() && !window->isVisible())
            bringToFront(*window);
    });

    InstanceChannel channel;
    if (!channel.listen(channelPath))
        qCWarning(lcProgram) << "a second start cannot reach this window:" << channelPath;
    QObject::connect(&channel, &InstanceChannel::showRequested, window, [window] {
        qCInfo(lcProgram) << "a second start asked for the window";
        bringToFront(*window);
    });

    // Said from the thread that swapped the frame (the render thread, where there is one), at
    // the moment it is on screen, not once the main thread is free again.
    auto firstFrameSaid = std::make_shared<std::atomic_bool>(false);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &tray,
        [firstFrameSaid, &tray] {
            if (firstFrameSaid->exchange(true))
                return;
            qCInfo(lcProgram) << "first frame";
            // The icon (an SVG drawn at every size the desktop asks for) and the tray's
            // widgets cost nothing before the window is on screen; the desktop takes a
            // changed icon as it takes the first.
            QMetaObject::invokeMethod(
                &tray,
                [&tray] {
                    QGuiApplication::setWindowIcon(UiAssets::applicationIcon());
                    tray.show();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    const bool hidden = startHidden && tray.show();
    if (startHidden && !hidden)
        qCInfo(lcProgram) << "no tray to start hidden in: the window is shown";
    controller.attachWindow(window, hidden ? PelqApp::WindowStart::hidden : PelqApp::WindowStart::shown);
    return app.exec();
}

}  // namespace pelq
