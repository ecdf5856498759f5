/*
 * Drives AppProviders through its cells and notifiers, with in-memory stores in place of the
 * platform's and loopback servers in place of the panel and the geo lookup. Tests that need stored
 * state put it into the stores first, then ask for the notifier, whose load reads it and publishes
 * through an AsyncCell. They wait on the cell's future for an outcome, or watch its change signal
 * when the order of the published states matters. AsyncCell and ServiceCell are also tested alone,
 * without providers.
 */
#include "allowed_host.h"
#include "app/providers.h"
#include "app/recent_servers.h"
#include "data/settings/settings_repository.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "test_data.h"
#include "test_tls.h"

#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "data/storage/encrypted_server_cache.h"

#include <QTcpServer>

#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace pelq;

namespace {

// The id doubles as name and host and ends the share URI, so a test can tell servers apart by id
// alone. Without a latency the server counts as unmeasured.
VpnServer server(const QString &id, std::optional<int> latency = std::nullopt)
{
    VpnServer s;
    s.id = id;
    s.name = id;
    s.shareUri = QStringLiteral("vless://") + id;
    s.host = id;
    s.port = 443;
    s.latencyMs = latency;
    return s;
}

// The stores must stay declared above providers: members are initialised in declaration order, and
// the initialiser of providers reads both. The shared pointers let a test seed or break a store
// after the providers are built.
struct Fixture {
    std::shared_ptr<test::MemoryPreferenceStore> store = std::make_shared<test::MemoryPreferenceStore>();
    std::shared_ptr<test::MemorySecureStore> secureStore = std::make_shared<test::MemorySecureStore>();
    AppProviders providers{PlatformServices{.preferences = store, .secureStore = secureStore}};
};

}  // namespace

class TestProviders : public QObject {
    Q_OBJECT
private slots:
    void initialValues()
    {
        Fixture f;
        QCOMPARE(f.providers.connectionStateProvider().get(), VpnConnectionState::disconnected);
        QCOMPARE(f.providers.sessionStatsProvider().get(), VpnSessionStats{});
        QCOMPARE(f.providers.vpnErrorProvider().get(), std::nullopt);
        QCOMPARE(f.providers.selectedServerProvider().get(), std::nullopt);
        QVERIFY(f.providers.recentServersProvider().get().isEmpty());
        QCOMPARE(f.providers.subscriptionInfoProvider().get(), std::nullopt);
    }

    void recentServers()
    {
        Fixture f;
        rememberRecentServer(f.providers, server(QStringLiteral("a")));
        rememberRecentServer(f.providers, server(QStringLiteral("b")));
        // The same id again, now with a latency: "a" must move from second place to the front and
        // take the new data, giving a, b and not a, b, a.
        rememberRecentServer(f.providers, server(QStringLiteral("a"), 42));
        QCOMPARE(test::serverIds(f.providers.recentServersProvider().get()),
                 QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(f.providers.recentServersProvider().get().first().latencyMs, 42);

        // Nine more ids make eleven distinct servers, but only the newest eight may remain: 9 down
        // to 2. The entries "1", "a" and "b" drop off the end.
        for (int i = 1; i <= 9; ++i)
            rememberRecentServer(f.providers, server(QString::number(i)));
        QCOMPARE(test::serverIds(f.providers.recentServersProvider().get()),
                 QString(QStringLiteral("9 8 7 6 5 4 3 2")).split(QLatin1Char(' ')));
    }

    void listenersSeeEveryWrite()
    {
        Fixture f;
        QList<VpnConnectionState> seen;
        QObject context;
        f.providers.connectionStateProvider().listen(&context, [&](VpnConnectionState s) { seen.append(s); });
        f.providers.connectionStateProvider().set(VpnConnectionState::connecting);
        // The repeated value is the point: a cell that skipped equal writes would leave one entry
        // in seen instead of two.
        f.providers.connectionStateProvider().set(VpnConnectionState::connecting);
        QCOMPARE(seen, QList<VpnConnectionState>({VpnConnectionState::connecting, VpnConnectionState::connecting}));
    }

    void asyncCellFutureWaitsForData()
    {
        AsyncCell<int> cell;
        // The timer fires only while blockingWait runs the event loop, so the future is requested
        // before the cell holds any data.
        QTimer::singleShot(10, &cell, [&] { cell.setData(7); });
        QCOMPARE(blockingWait(cell.future()), 7);

        // From here the future must wait for the next outcome. If it still answered with the old
        // 7, the error set below would never reach the waiting caller.
        cell.setLoading();
        QCOMPARE(cell.value(), 7);  // the last value stays visible while reloading
        QTimer::singleShot(10, &cell, [&] { cell.setError(std::make_exception_ptr(StateError(QStringLiteral("x")))); });
        QVERIFY_THROWS_EXCEPTION(StateError, blockingWait(cell.future()));
        QCOMPARE(cell.errorText(), QStringLiteral("Bad state: x"));
        QCOMPARE(cell.value(), 7);
    }

    void settingsLoadThroughTheCell()
    {
        Fixture f;
        // The providers already exist at this point, so finding autoConnect true also shows that
        // their constructor does not read the settings.
        f.store->values.insert(QStringLiteral("pelq_settings_v1"), QStringLiteral(R"({"autoConnect":true})"));
        SettingsNotifier &notifier = f.providers.settingsProvider();
        // Compares addresses: repeated calls must give the same notifier, or callers would watch
        // different cells.
        QVERIFY(&notifier == &f.providers.settingsProvider());
        QCOMPARE(blockingWait(notifier.future()).autoConnect, true);
        QCOMPARE(notifier.state().status(), AsyncCell<AppSettings>::Status::data);
    }

    // Damaged settings are reset (kept aside first); only a store that refuses the read leaves
    // the cell in error.
    void damagedSettingsResetAndUnreadableOnesFail()
    {
        Fixture damaged;
        // Well-formed JSON, but an array where the settings are an object, so this covers a wrong
        // shape and not a parse error.
        damaged.store->values.insert(QStringLiteral("pelq_settings_v1"), QStringLiteral("[]"));
        QCOMPARE(blockingWait(damaged.providers.settingsProvider().future()), AppSettings{});
        QCOMPARE(damaged.providers.settingsRepositoryProvider().damageNotice(), SettingsRepository::kDamagedNotice);
        QCOMPARE(damaged.store->keptAside.first().value(QStringLiteral("pelq_settings_v1")), QStringLiteral("[]"));

        Fixture unreadable;
        // Set before the notifier is first asked for, so the very first load meets the refusal. It
        // must surface as an AppError and not pass for an empty or damaged store.
        unreadable.store->failReads = true;
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(unreadable.providers.settingsProvider().future()));
        QCOMPARE(unreadable.providers.settingsProvider().state().status(), AsyncCell<AppSettings>::Status::error);
    }

    void saveSettingsStoresBeforePublishing()
    {
        Fixture f;
        SettingsNotifier &notifier = f.providers.settingsProvider();
        // The first load has to finish before the listener below is connected; otherwise its own
        // publication could set or clear the flag.
        blockingWait(notifier.future());
        bool storedWhenPublished = false;
        QObject context;
        // Looks into the store at the moment of publication. Were the cell updated before the
        // write, the key would be missing and the flag would stay false.
        QObject::connect(&notifier.state(), &CellNotifier::changed, &context,
                         [&] { storedWhenPublished = f.store->values.contains(QStringLiteral("pelq_settings_v1")); });
        const AppSettings next = AppSettings{}.copyWith({.autoConnect = true});
        blockingWait(notifier.saveSettings(next));
        QVERIFY(storedWhenPublished);
        QCOMPARE(notifier.state().value(), next);

        // With writes refused, the save must throw and the cell must keep the last stored
        // settings, so that it never shows a value that was not saved.
        f.store->failWrites = true;
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(notifier.saveSettings(AppSettings{})));
        QCOMPARE(notifier.state().value(), next);
    }

    void startWithACacheShowsItThenItsLatencies()
    {
        Fixture f;
        // With automatic updates off, a cached list starts no background fetch, so the lists
        // counted below come from the cache and the probes alone.
        f.store->values.insert(QStringLiteral("pelq_settings_v1"),
                               QStringLiteral(R"({"autoUpdateSubscription":false})"));
        // 127.0.0.2 is loopback too, and not one of the addresses the server filter drops.
        const QHostAddress address(QStringLiteral("127.0.0.2"));
        // No port is given to listen(), so the system picks a free one; serverPort() is meaningful
        // only after that call.
        QTcpServer first;
        QTcpServer second;
        QVERIFY(first.listen(address));
        QVERIFY(second.listen(address));
        VpnServerList cached = {server(QStringLiteral("a")), server(QStringLiteral("b")), server(QStringLiteral("c"))};
        // All three share one address, so only the port decides how a probe ends.
        cached[0].host = cached[1].host = cached[2].host = address.toString();
        cached[0].port = first.serverPort();
        cached[1].port = second.serverPort();
        cached[2].port = 1;  // refused
        // Uses the fixture's own secure store, so the providers can read back what is written
        // here. The write must be complete before serversProvider() is called, since that sets off
        // the load.
        EncryptedServerCache cache(f.secureStore);
        blockingWait(cache.write(cached));

        ServersNotifier &servers = f.providers.serversProvider();
        QList<int> measuredCounts;
        QObject::connect(&servers.state(), &CellNotifier::changed, [&] {
            const VpnServerList list = servers.state().value().value_or(VpnServerList{});
            // The predicate tests whether the optional holds a value, not the number in it, so a
            // latency of 0 ms still counts as measured.
            measuredCounts.append(
                std::count_if(list.cbegin(), list.cend(), [](const VpnServer &s) { return s.latencyMs; }));
        });
        const VpnServerList shown = blockingWait(servers.future());
        QCOMPARE(test::serverIds(shown), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(f.providers.subscriptionInfoProvider().get()->serverCount, 3);

        // The list without latencies first; the probes' landings follow, a batch at a time.
        QTRY_VERIFY(!measuredCounts.isEmpty() && measuredCounts.last() == 2);
        QCOMPARE(measuredCounts.first(), 0);
        // A falling count would mean that a later list had lost a latency already shown.
        QVERIFY(std::is_sorted(measuredCounts.cbegin(), measuredCounts.cend()));
        // The bare list plus at most one list for each of the three probes, for example 0, 1, 2,
        // 2; landings that share a batch make it fewer.
        QVERIFY(measuredCounts.size() <= 4);
        const VpnServerList measured = *servers.state().value();
        QVERIFY(measured.at(0).latencyMs && measured.at(1).latencyMs);
        // A refused probe leaves the latency empty, and as the next check shows, it is not
        // reported as a sync error.
        QCOMPARE(measured.at(2).latencyMs, std::nullopt);
        QCOMPARE(f.providers.subscriptionSyncErrorProvider().get(), std::nullopt);
    }

    // The program's own wiring: a fetched list reaches the servers cell before the geo
    // lookups of its hosts end, and their locations follow into the same rows.
    void fetchedListShowsBeforeItsLocations()
    {
        test::allowLoopbackPanel();
        test::LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        // Two links with different hosts, so each row needs its own lookup. Their order fixes
        // which row the index checks below refer to.
        panel.setHandler([](const test::RecordedRequest &) {
            return test::ScriptedResponse::text(200, "vless://0f6e2c9a-8d1b-4c7e-9a55-3b2d1e0f4a60@127.0.0.2:443"
                                                     "?security=reality&pbk=k&sni=a.example#A\n"
                                                     "vless://0f6e2c9a-8d1b-4c7e-9a55-3b2d1e0f4a60@127.0.0.3:443"
                                                     "?security=reality&pbk=k&sni=a.example#B\n");
        });
        test::LocalHttpServer lookup;
        QVERIFY(lookup.start());
        lookup.setHandler([](const test::RecordedRequest &request) {
            // Drops the query string and the first six characters of the target, which leaves the
            // host that was asked for. It goes back as "query" and ends up as the row's ipAddress,
            // so an answer put into the wrong row would show.
            test::ScriptedResponse answer =
                test::ScriptedResponse::json("{\"status\":\"success\",\"lat\":1,\"lon\":2,\"query\":\""
                                             + request.target.split('?').first().mid(6) + "\"}");
            // Keeps the lookups open long enough for the test to see the list while ipAddress is
            // still empty. With instant answers that check would be a race.
            answer.delay = std::chrono::milliseconds(500);
            return answer;
        });
        auto store = std::make_shared<test::MemoryPreferenceStore>();
        // The secure store is new and holds no cached list, so the first load goes to the panel
        // even though automatic updates are off.
        store->values.insert(
            QStringLiteral("pelq_settings_v1"),
            json::compact(AppSettings{}
                              .copyWith({.autoUpdateSubscription = false,
                                         .subscriptionUrl = panel.url(QStringLiteral("/sub")).toString()})
                              .toJson()));
        AppProviders providers{PlatformServices{.preferences = store,
                                                .secureStore = std::make_shared<test::MemorySecureStore>(),
                                                .subscriptionTls = test::TestTls::shared().clientConfiguration(),
                                                .geoLookupUrl = lookup.url(QString())}};
        ServersNotifier &servers = providers.serversProvider();
        const auto list = [&] { return servers.state().value().value_or(VpnServerList{}); };
        QTRY_COMPARE(list().size(), 2);
        QCOMPARE(list().at(0).ipAddress, std::nullopt);
        QTRY_COMPARE(list().at(1).ipAddress, QStringLiteral("127.0.0.3"));
        QCOMPARE(list().at(0).ipAddress, QStringLiteral("127.0.0.2"));
        // One lookup for each host: filling in the locations must not ask again.
        QCOMPARE(lookup.requests().size(), 2);
    }

    void serviceCellIsLazyAndDisposedOnce()
    {
        int created = 0;
        int disposed = 0;
        {
            // The inner scope ends the cell's life before disposed is checked, because disposal
            // happens in its destructor.
            ServiceCell<int> cell(
                [&] {
                    ++created;
                    return std::make_unique<int>(5);
                },
                [&](int &) { ++disposed; });
            QCOMPARE(created, 0);
            QCOMPARE(cell.get(), 5);
            QCOMPARE(cell.get(), 5);
            QCOMPARE(created, 1);
        }
        QCOMPARE(disposed, 1);

        {
            // A cell that was never read has no object to dispose of, so the count must stay at
            // the 1 left by the first block.
            ServiceCell<int> neverRead([&] { return std::make_unique<int>(1); }, [&](int &) { ++disposed; });
        }
        QCOMPARE(disposed, 1);
    }
};

// Runs the tests under a QCoreApplication, which gives timers and sockets an event loop without
// needing a display. The .moc include that follows is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
