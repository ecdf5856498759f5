#pragma once

#include "app/providers.h"
#include "build_config.h"
#include "data/vpn/public_ip_service.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "program/scene_renderer.h"
#include "recording_system_proxy.h"
#include "test_tls.h"
#include "ui/bridge/pelq_app.h"
#include "ui/bridge/qml_context.h"
#include "ui/bridge/qt_strings.h"

#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "data/storage/encrypted_server_cache.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

namespace pelq::test {

// Types ASCII text into the window's focused item, one key at a time.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// The whole program as main() builds it, over in-memory stores.
// Its files (runtime folder, packaged assets) live in a temporary home.
struct RunningApp {
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    std::shared_ptr<RecordingSystemProxy> systemProxy = std::make_shared<RecordingSystemProxy>();
    // Empty: the build's public endpoints.
    std::shared_ptr<PublicIpService> publicIp;
    // Empty: launch at login is missing.
    std::shared_ptr<LaunchAtLogin> launchAtLogin;
    // Outside parties stay on loopback: the geo lookup at a closed port unless a test serves
    // one, and the test authority trusted for a local panel.
    QUrl geoLookupUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    // Set: the program's own backends (real preferences, keyring and desktop proxy) in place
    // of the in-memory ones above.
    std::optional<PlatformServices> platform;
    QTemporaryDir home;
    std::unique_ptr<AppProviders> providers;
    std::unique_ptr<PelqApp> controller;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    // Where the program looks for its packaged core.
    QString assetsBin() const { return home.filePath(QStringLiteral("install/assets/bin")); }
    // The connection's work directory, with the core's process-id files.
    QString runtimeDir() const { return home.filePath(QStringLiteral("support/pelq/runtime")); }

    // The stand-in core (its file given) is the packaged one, and the tunnel check asks a
    // local HTTPS endpoint, handed back to be kept for the test's length.
    std::unique_ptr<LocalHttpServer> packageStandInCore(const QString &coreFile)
    {
        auto endpoint = LocalHttpServer::httpsAnswering(
            QByteArrayLiteral("{\"success\":true,\"ip\":\"203.0.113.7\",\"country\":\"Germany\"}"));
        QDir().mkpath(assetsBin());
        if (!QFile::copy(coreFile, QDir(assetsBin()).filePath(build::coreFileName())))
            qFatal("cannot package the stand-in core");
        PublicIpService::Options options;
        options.ssl = TestTls::shared().clientConfiguration();
        publicIp = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(endpoint->url())}, options);
        return endpoint;
    }

    // The container alone, so a test can set cells before the window starts the program.
    AppProviders &prepare()
    {
        if (!providers) {
            // The core is the one a test puts in assetsBin(), never one on the machine's PATH.
            auto paths = std::make_shared<StandardAppPaths>(QStringList{home.filePath(QStringLiteral("install"))},
                                                            home.filePath(QStringLiteral("support")),
                                                            StandardAppPaths::CoreLookup{{assetsBin()}, QStringList{}});
            const PlatformServices inMemory{.preferences = store,
                                            .paths = paths,
                                            .systemProxy = systemProxy,
                                            .launchAtLogin = launchAtLogin,
                                            .secureStore = secureStore,
                                            .publicIp = publicIp,
                                            .subscriptionTls = TestTls::shared().clientConfiguration(),
                                            .geoLookupUrl = geoLookupUrl};
            providers = std::make_unique<AppProviders>(platform ? *platform : inMemory);
        }
        return *providers;
    }

    // A returning user: a stored subscription (no background fetch) and a cached list; waits
    // until the start-up is through.
    void startWithCachedList(const VpnServerList &servers, const QString &subscriptionUrl)
    {
        const AppSettings settings =
            AppSettings{}.copyWith({.autoUpdateSubscription = false, .subscriptionUrl = subscriptionUrl});
        store->values.insert(QStringLiteral("pelq_settings_v1"), json::compact(settings.toJson()));
        if (!servers.isEmpty()) {
            EncryptedServerCache cache(secureStore);
            blockingWait(cache.write(servers));
        }
        start();
        blockingWait(controller->startupFinished());
    }

    void start()
    {
        // The style and the renderer can be chosen only before the first engine loads Qt Quick
        // Controls and the first window is made; the program's own choice of renderer.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Material"));
            chooseSceneRenderer();
            installQtStringsInRussian();
            return true;
        }();
        Q_UNUSED(styled);
        prepare();
        controller = std::make_unique<PelqApp>(*providers);
        engine = std::make_unique<QQmlApplicationEngine>();
        QmlContext::install(*engine, *providers, *controller);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Pelq/shell/Main.qml")));
        QVERIFY(!engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        controller->attachWindow(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Until the window manager has given it the focus (the last test's window just went),
        // typed keys and the focus ring could land before the focus does and be lost.
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // By object name among the window's objects, then along the visual item tree (items
    // made by a Repeater or a Loader are not always object children of the window).
    template <typename T = QQuickItem>
    T *find(const QString &objectName) const
    {
        if (T *found = window->findChild<T *>(objectName))
            return found;
        return qobject_cast<T *>(findItem(window->contentItem(), objectName));
    }

    static QQuickItem *findItem(QQuickItem *item, const QString &objectName)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == objectName)
            return item;
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = findItem(child, objectName))
                return found;
        }
        return nullptr;
    }
};

}  // namespace pelq::test
