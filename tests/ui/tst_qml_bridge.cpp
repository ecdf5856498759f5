// The cells as QML reads them: the servers screen's rows in a real ListView and the cell views,
// through the context handed to the engine.
#include "app/providers.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "ui/bridge/pelq_app.h"
#include "ui/bridge/qml_context.h"

#include "core/utils/blocking_wait.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

using namespace pelq;

namespace {

// A window with a list of the servers and a few figures read through the singletons.
const QString kView = QStringLiteral(PELQ_BRIDGE_VIEW);

VpnServer server(int i)
{
    VpnServer s;
    s.id = QStringLiteral("id-%1").arg(i);
    s.name = QStringLiteral("Server %1").arg(i);
    s.host = QStringLiteral("127.0.0.2");
    s.port = 1;
    return s;
}

// The delegate the view has made for a row, or none when the row is out of view.
QQuickItem *row(QQuickItem *list, int index)
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
    return item;
}

}  // namespace

class TestQmlBridge : public QObject {
    Q_OBJECT
private slots:
    void probeLandingKeepsScrollAndFocus()
    {
        auto store = std::make_shared<test::MemoryPreferenceStore>();
        store->values.insert(
            QStringLiteral("pelq_settings_v1"),
            QStringLiteral("{\"subscriptionUrl\":\"https://127.0.0.1:1/s\",\"autoUpdateSubscription\":false}"));
        AppProviders providers(
            PlatformServices{.preferences = store, .secureStore = std::make_shared<test::MemorySecureStore>()});
        PelqApp app(providers);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QmlContext::install(engine, providers, app);
        // The first load (no cache, a panel that refuses) ends with an empty list.
        QVERIFY(blockingWait(providers.serversProvider().future()).isEmpty());

        QQmlComponent component(&engine);
        component.loadUrl(QUrl::fromLocalFile(kView));
        std::unique_ptr<QObject> window(component.create());
        QVERIFY2(window, qPrintable(component.errorString()));
        QCOMPARE(window->property("traffic").toString(), QStringLiteral("1.3 KB 01:02:05"));
        QCOMPARE(window->property("subscriptionUrl").toString(), QStringLiteral("https://127.0.0.1:1/s"));
        QCOMPARE(window->property("listStatus").toString(), QStringLiteral("data"));
        QCOMPARE(window->property("listCount").toInt(), 0);

        VpnServerList servers;
        for (int i = 0; i < 2000; ++i)
            servers.append(server(i));
        AsyncCell<VpnServerList> &cell = providers.serversProvider().state();
        cell.setData(servers);
        QCOMPARE(window->property("listCount").toInt(), 2000);

        auto *list = window->property("list").value<QQuickItem *>();
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QWindow *>(window.get())));
        list->setProperty("currentIndex", 1000);
        list->setProperty("contentY", 1000 * 30 - 100);
        QTRY_VERIFY(row(list, 1000));
        QQuickItem *delegate = row(list, 1000);
        const qreal contentY = list->property("contentY").toReal();
        QCOMPARE(delegate->property("text").toString(), QStringLiteral("Server 1000 — textMuted"));

        // A probe lands on the row in view: same delegate, same place, new text.
        servers[1000] = servers[1000].copyWith({.latencyMs = 87});
        cell.replaceValue(servers);
        QCOMPARE(delegate->property("text").toString(), QStringLiteral("Server 1000 87 ms warning"));
        QCOMPARE(row(list, 1000), delegate);
        QCOMPARE(list->property("contentY").toReal(), contentY);
        QCOMPARE(list->property("currentIndex").toInt(), 1000);

        // A refresh in progress keeps the rows while the view reports loading.
        cell.setLoading();
        QCOMPARE(window->property("listStatus").toString(), QStringLiteral("loading"));
        QCOMPARE(list->property("count").toInt(), 2000);
    }
};

QTEST_MAIN(TestQmlBridge)
#include "tst_qml_bridge.moc"
