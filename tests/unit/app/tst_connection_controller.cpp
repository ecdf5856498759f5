/*
 * Drives the ConnectionController against a real AppProviders container over in-memory stores, and
 * checks what ends up in the provider cells and in the notices. A test builds a Fixture, changes
 * its stores or its proxy while they can still take effect, then calls start(), which builds the
 * container, then the controller, and waits for the server list. The servers sit on loopback, one
 * answered by the fixture's own listener and one refused, so the choice of the best needs no
 * outside network. No core is packaged, so a connect that gets past the choice of server ends in
 * the error state.
 */
#include "app/connection_controller.h"
#include "app/providers.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "recording_system_proxy.h"
#include "test_data.h"

#include "core/utils/async_primitives.h"
#include "core/utils/blocking_wait.h"
#include "data/storage/encrypted_server_cache.h"
#include "platform/app_paths.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;

namespace {

// 127.0.0.2 is loopback too, and not one of the addresses the server filter drops.
const QHostAddress kLoopback(QStringLiteral("127.0.0.2"));

// The address goes into the link as well as into host and port, so a reader of either form reaches
// the same place.
VpnServer loopbackServer(const QString &id, quint16 port)
{
    VpnServer s;
    s.id = id;
    s.name = id;
    s.shareUri =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:%1?security=reality&pbk=k").arg(port);
    s.host = kLoopback.toString();
    s.port = port;
    return s;
}

// A system proxy whose switch-off waits until the test lets it go on.
class HeldProxy final : public SystemProxyBackend {
public:
    AsyncEvent released;
    // Counted on entry, before the wait, so a test can tell that the sweep has reached the proxy
    // while it is still held there.
    int disables = 0;

    QCoro::Task<SystemProxyResult> enable(const LocalProxy &) override { co_return SystemProxyResult{true, {}}; }
    QCoro::Task<> disable() override
    {
        ++disables;
        co_await released.wait();
    }
};

// The container without a packaged core, so a connect fails at once with its own message;
// the list comes from the cache (servers on loopback) and no background fetch is made.
struct Fixture {
    // The fixture owns both stores, not the container, so their contents survive a reset of
    // providers and a second start() reads them again.
    std::shared_ptr<test::MemoryPreferenceStore> store = std::make_shared<test::MemoryPreferenceStore>();
    std::shared_ptr<test::MemorySecureStore> secureStore = std::make_shared<test::MemorySecureStore>();
    // Held by its base type so a test can put another backend here. That has to happen before
    // start(), which copies the pointer into the container.
    std::shared_ptr<SystemProxyBackend> proxy = std::make_shared<test::RecordingSystemProxy>();
    QTemporaryDir home;
    QTcpServer answering;
    VpnServer fast;
    // Nothing is expected to listen on port 1, so a connection attempt is turned down.
    VpnServer refused = loopbackServer(QStringLiteral("refused"), 1);
    std::unique_ptr<AppProviders> providers;
    // Declared after providers and so destroyed before it: the controller is built on a reference
    // to that container.
    std::unique_ptr<ConnectionController> controller;

    explicit Fixture(bool withServers = true)
    {
        if (!answering.listen(kLoopback))
            qFatal("cannot listen on 127.0.0.2");
        // Can be filled in only after listen(), because the system picks the free port at that
        // moment.
        fast = loopbackServer(QStringLiteral("fast"), answering.serverPort());
        store->values.insert(QStringLiteral("pelq_settings_v1"), QStringLiteral(R"({"autoUpdateSubscription":false})"));
        if (withServers) {
            EncryptedServerCache cache(secureStore);
            // The dead server comes first, so a choice that simply took the head of the list would
            // give "refused" and fail the tests that expect "fast".
            const VpnServerList cached{refused, fast};
            blockingWait(cache.write(cached));
        }
    }

    // May be called again once controller and providers have been reset; the new pair then sees
    // just what the stores kept.
    ConnectionController &start()
    {
        // No core: never one on the machine's PATH.
        auto paths = std::make_shared<StandardAppPaths>(QStringList{home.filePath(QStringLiteral("install"))},
                                                        home.filePath(QStringLiteral("support")),
                                                        StandardAppPaths::CoreLookup{{}, QStringList{}});
        providers = std::make_unique<AppProviders>(
            PlatformServices{.preferences = store, .paths = paths, .systemProxy = proxy, .secureStore = secureStore});
        controller = std::make_unique<ConnectionController>(*providers);
        // Without this wait a test could select or connect while the list is still loading and
        // find no servers.
        blockingWait(providers->serversProvider().future());
        return *controller;
    }

    std::optional<QString> selectedId() const
    {
        const std::optional<VpnServer> selected = providers->selectedServerProvider().get();
        return selected ? std::optional(selected->id) : std::nullopt;
    }
};

}  // namespace

// Qt Test runs the private slots in turn, a slot with a matching _data slot once per row. The
// tests build their own Fixture, so no selection, recent list or stored preference leaks from one
// to the next.
class TestConnectionController : public QObject {
    Q_OBJECT
private slots:
    void activeStatesDisconnect_data()
    {
        QTest::addColumn<VpnConnectionState>("seen");
        QTest::addRow("connecting") << VpnConnectionState::connecting;
        QTest::addRow("connected") << VpnConnectionState::connected;
        QTest::addRow("reconnecting") << VpnConnectionState::reconnecting;
    }
    void activeStatesDisconnect()
    {
        QFETCH(VpnConnectionState, seen);
        Fixture f;
        ConnectionController &controller = f.start();
        // No connection is really up, so the cell is set by hand. It must differ from disconnected
        // beforehand, or the check after the toggle would prove nothing.
        f.providers->connectionStateProvider().set(seen);
        const auto result = blockingWait(controller.toggleConnection(seen));
        QCOMPARE(result.outcome, ConnectionController::ToggleOutcome::disconnected);
        QCOMPARE(f.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);
        // The list holds a server that answers, so an empty selection shows that the toggle did
        // not go down the connect path.
        QCOMPARE(f.selectedId(), std::nullopt);
    }

    // Idle or failed: the best server is chosen, selected and remembered, then connected.
    void connectWithoutSelectionTakesTheBest_data()
    {
        QTest::addColumn<VpnConnectionState>("seen");
        QTest::addRow("disconnected") << VpnConnectionState::disconnected;
        QTest::addRow("error") << VpnConnectionState::error;
    }
    void connectWithoutSelectionTakesTheBest()
    {
        QFETCH(VpnConnectionState, seen);
        Fixture f;
        ConnectionController &controller = f.start();
        // The spy has to exist before the toggle, or a notice sent early would be missed.
        QSignalSpy notices(&controller, &ConnectionController::noticeRequested);
        controller.toggle(seen);
        QTRY_COMPARE(notices.size(), 1);

        QCOMPARE(f.selectedId(), QStringLiteral("fast"));
        QCOMPARE(test::serverIds(f.providers->recentServersProvider().get()), QStringList{QStringLiteral("fast")});
        // Without a packaged core the attempt fails: once in the error cell, once as the notice.
        const QString failure = *f.providers->vpnErrorProvider().get();
        QVERIFY(failure.startsWith(QStringLiteral("Bad state: ")));
        QCOMPARE(notices.at(0).at(0).toString(), ConnectionController::kConnectFailedPrefix + failure);
        QCOMPARE(f.providers->connectionStateProvider().get(), VpnConnectionState::error);
    }

    void noServersChangesNothing()
    {
        Fixture f(false);
        ConnectionController &controller = f.start();
        QSignalSpy notices(&controller, &ConnectionController::noticeRequested);
        controller.toggle(VpnConnectionState::disconnected);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Нет серверов. Обновите подписку."));
        QCOMPARE(f.selectedId(), std::nullopt);
        QVERIFY(f.providers->recentServersProvider().get().isEmpty());
        // The attempt stops before it touches the connection: a failed connect would leave the
        // error state and a text in the error cell, here both stay as they were.
        QCOMPARE(f.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);
        QCOMPARE(f.providers->vpnErrorProvider().get(), std::nullopt);
    }

    // Every server dead: the connect button and Best Server say so rather than choose one.
    void noServerAnswers()
    {
        Fixture f(false);
        EncryptedServerCache cache(f.secureStore);
        // Written before start(), so the container loads a list whose single server refuses
        // connections.
        blockingWait(cache.write(VpnServerList{f.refused}));
        ConnectionController &controller = f.start();
        QSignalSpy notices(&controller, &ConnectionController::noticeRequested);
        controller.toggle(VpnConnectionState::disconnected);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Ни один сервер не отвечает"));
        QCOMPARE(f.selectedId(), std::nullopt);
        QCOMPARE(f.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);

        controller.selectBest();
        // The spy still holds the notice of the toggle, so the one from selectBest() is the
        // second, at index 1.
        QTRY_COMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Ни один сервер не отвечает"));
        // Polled rather than read once, since the notice may arrive before the flag has gone down.
        QTRY_VERIFY(!controller.pickingBest());
        QCOMPARE(f.selectedId(), std::nullopt);
    }

    // The start-up sweep switches the system proxy off; a connect must not start before it ends.
    void connectWaitsForTheCleanup()
    {
        Fixture f;
        auto held = std::make_shared<HeldProxy>();
        f.proxy = held;
        ConnectionController &controller = f.start();
        // With a server already selected the toggle has no best one to look for, so the cleanup is
        // what it waits on.
        f.providers->selectedServerProvider().set(f.refused);
        auto cleanup = controller.cleanupStaleState();
        auto toggled = controller.toggleConnection(VpnConnectionState::disconnected);
        // Runs the event loop for a while, giving a connect that ignored the sweep time to change
        // the state.
        QTest::qWait(50);
        QCOMPARE(f.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);
        QCOMPARE(held->disables, 1);

        // Has to come before the waits below: the sweep cannot end while disable() is held, and
        // the connect waits for the sweep.
        held->released.set();
        blockingWait(std::move(cleanup));
        // The failure comes from the absent core and shows that the connect did go on once the
        // sweep was over.
        QCOMPARE(blockingWait(std::move(toggled)).outcome, ConnectionController::ToggleOutcome::failed);
        QCOMPARE(f.providers->connectionStateProvider().get(), VpnConnectionState::error);
        // A second cleanup call only waits for the first.
        blockingWait(controller.cleanupStaleState());
        QCOMPARE(held->disables, 1);
    }

    void selectServer()
    {
        Fixture f;
        ConnectionController &controller = f.start();
        controller.selectServer(QStringLiteral("refused"));
        QCOMPARE(f.selectedId(), QStringLiteral("refused"));
        // An id found neither in the list nor among the recent servers leaves the earlier choice
        // in place.
        controller.selectServer(QStringLiteral("unknown"));
        QCOMPARE(f.selectedId(), QStringLiteral("refused"));

        // A recent server that the list no longer has is chosen as it was remembered.
        const VpnServer gone = loopbackServer(QStringLiteral("gone"), 2);
        f.providers->recentServersProvider().set({gone});
        controller.selectServer(QStringLiteral("gone"));
        QCOMPARE(f.selectedId(), QStringLiteral("gone"));

        QSignalSpy picking(&controller, &ConnectionController::pickingBestChanged);
        controller.selectBest();
        // The flag is already up when selectBest() returns, before the event loop has run.
        QVERIFY(controller.pickingBest());
        QTRY_VERIFY(!controller.pickingBest());
        // One signal for the flag going up and one for it going down.
        QCOMPARE(picking.size(), 2);
        QCOMPARE(f.selectedId(), QStringLiteral("fast"));
        // Best Server selects only; the recent list is the connect button's.
        QCOMPARE(test::serverIds(f.providers->recentServersProvider().get()), QStringList{QStringLiteral("gone")});
    }

    // The next start chooses the same server again once its list holds it; a server the list
    // no longer has leaves nothing chosen, and a broken preference store costs only the memory.
    void choiceOutlivesARestart_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("storeFails");
        // An empty optional means that nothing is selected after the second start.
        QTest::addColumn<std::optional<QString>>("afterRestart");
        QTest::addRow("in the list") << QStringLiteral("refused") << false << std::optional(QStringLiteral("refused"));
        QTest::addRow("gone from the list") << QStringLiteral("gone") << false << std::optional<QString>();
        QTest::addRow("store refuses") << QStringLiteral("refused") << true << std::optional<QString>();
    }
    void choiceOutlivesARestart()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, storeFails);
        QFETCH(std::optional<QString>, afterRestart);
        Fixture f;
        // Hits the preference store alone; the server list was already written to the secure store
        // by the constructor, so it still loads.
        f.store->failWrites = storeFails;
        ConnectionController &controller = f.start();
        // Makes "gone" selectable in the first run although the cached list lacks it.
        f.providers->recentServersProvider().set({loopbackServer(QStringLiteral("gone"), 2)});
        controller.selectServer(chosen);
        // The choice holds for the running program even when it could not be stored.
        QCOMPARE(f.selectedId(), chosen);

        // The controller goes first because it refers to the container.
        f.controller.reset();
        f.providers.reset();
        // Writes work again for the second run, so an empty selection there comes from the choice
        // lost in the first.
        f.store->failWrites = false;
        f.start();
        QCOMPARE(f.selectedId(), afterRestart);
    }
};

// Gives the event loop that the sockets, tasks and QTRY checks need, without a GUI.
QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connection_controller.moc"
