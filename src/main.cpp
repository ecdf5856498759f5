// PELQ VPN: the entry routine.
#include "app/pelq_app.h"
#include "app/providers.h"
#include "app/qml_singletons.h"
#include "app/ui_assets.h"
#include "platform/platform_registration.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("pelq"));
    QGuiApplication::setApplicationName(QStringLiteral("pelq"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PELQ VPN"));
    // The menu entry's name: Wayland's app id, and how desktops match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.pelqvpn.pelq"));
    QGuiApplication::setWindowIcon(pelq::UiAssets::applicationIcon());
    QQuickStyle::setStyle(QStringLiteral("Material"));

    pelq::AppProviders providers(pelq::registerPlatformServices());
    pelq::PelqApp controller(providers);

    QQmlApplicationEngine engine;
    pelq::QmlContext::install(engine, providers, controller);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Pelq/shell/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    controller.attachWindow(window);
    return app.exec();
}
