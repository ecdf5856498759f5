#include "app/servers_notifier.h"
#include "app/settings_notifier.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "test_data.h"

#include "core/utils/app_error.h"
#include "core/utils/async_primitives.h"
#include "core/utils/blocking_wait.h"
#include "data/servers/ping_service.h"
#include "data/servers/server_geo_service.h"
#include "data/settings/settings_repository.h"
#include "data/subscription/subscription_source.h"

#include <QtTest>

using namespace pelq;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kUrl = QStringLiteral(" https://sub.example/token ");

VpnServer server(int port, const QStringList &tags = {})
{
    VpnServer s;
    s.id = QStringLiteral("id-") + QString::number(port);
    s.name = s.id;
    s.shareUri = QStringLiteral("vless://") + s.id;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.tags = tags;
    return s;
}

VpnServerList servers(int firstPort, int count)
{
    VpnServerList list;
    for (int port = firstPort; port < firstPort + count; ++port)
        list.append(server(port));
    return list;
}

SubscriptionInfo cacheInfo(int count)
{
    SubscriptionInfo info;
    info.isActive = true;
    info.serverCount = count;
    return info;
}

SubscriptionInfo panelInfo(int count)
{
    SubscriptionInfo info = cacheInfo(count);
    info.expiresAt = QDateTime(QDate(2027, 3, 1), QTime(12, 0));
    info.rawUserInfo = QStringLiteral("upload=0; download=0; total=0; expire=1803988800");
    return info;
}

// The panel and the cache as the list sees them: a successful fetch also fills the cache.
class FakeSubscriptionSource final : public SubscriptionSource {
public:
    VpnServerList cached;
    std::optional<VpnServerList> panel;  // none: the panel cannot be reached
    std::optional<SubscriptionInfo> panelState;
    bool cacheFails = false;
    // When set, fetched lists are given but not cached, with this reason.
    std::optional<QString> saveFailure;
    QStringList fetchedUrls;
    int cacheReads = 0;
    // When set, the next fetch answers only once it is open, with the panel as it is then.
    std::optional<AsyncEvent> fetchGate;
    // When set, fetched lists go through it before they are cached, as the repository's do.
    ServerGeoService *geo = nullptr;

    QCoro::Task<VpnServerList> fetchAndCache(QString url, StillWanted stillWanted) override
    {
        fetchedUrls.append(url);
        if (std::optional<AsyncEvent> gate = std::exchange(fetchGate, std::nullopt))
            co_await gate->wait();
        if (!panel)
            throw AppError(QStringLiteral("HttpException"), QStringLiteral("Connection refused"));
        VpnServerList fetched = *panel;
        if (geo)
            fetched = co_await geo->enrichAll(std::move(fetched));
        if (stillWanted && !stillWanted())
            throw FetchSuperseded();
        if (!saveFailure)
            cached = fetched;
        m_lastInfo = panelState;
        co_return fetched;
    }

    QCoro::Task<VpnServerList> loadCached() override
    {
        ++cacheReads;
        if (cacheFails)
            throw StoreError(QStringLiteral("keyring locked"));
        VpnServerList copy = cached;
        co_return copy;
    }

    const std::optional<SubscriptionInfo> &lastSubscriptionInfo() const override { return m_lastInfo; }
    const std::optional<QString> &lastSaveFailure() const override { return saveFailure; }

private:
    std::optional<SubscriptionInfo> m_lastInfo;
};

// Latency = port / 100; while gated, each probe waits for the test to open its gate.
class FakePingService final : public PingService {
public:
    QList<int> probedPorts;
    bool gated = false;
    QList<AsyncEvent> gates;

    QCoro::Task<std::optional<int>> measureHost(QString, int port) override
    {
        probedPorts.append(port);
        if (gated) {
            AsyncEvent gate;
            gates.append(gate);
            co_await gate.wait();
        }
        co_return port / 100;
    }
};

struct Fixture {
    test::MemoryPreferenceStore store;
    SettingsRepository settingsRepository{store};
    SettingsNotifier settings{settingsRepository};
    FakeSubscriptionSource source;
    FakePingService ping;
    ValueCell<std::optional<SubscriptionInfo>> info;
    ValueCell<std::optional<QString>> syncError;
    std::unique_ptr<ServersNotifier> notifier;
    int publishedLists = 0;

    explicit Fixture(bool autoUpdate = true)
    {
        const AppSettings initial = blockingWait(settings.future());
        blockingWait(
            settings.saveSettings(initial.copyWith({.autoUpdateSubscription = autoUpdate, .subscriptionUrl = kUrl})));
    }

    ServersNotifier &start(ServersNotifier::FirstLoad firstLoad = ServersNotifier::FirstLoad::nextTurn)
    {
        notifier = std::make_unique<ServersNotifier>(settings, source, ping, ServersNotifier::Cells{info, syncError},
                                                     nullptr, firstLoad);
        QObject::connect(&notifier->state(), &CellNotifier::changed, [this] {
            if (notifier->state().status() == AsyncCell<VpnServerList>::Status::data)
                ++publishedLists;
        });
        return *notifier;
    }

    // Starts from a cache of these servers; the first background probe waits at gates[0].
    void startWithFirstProbeHeld(const VpnServerList &cached)
    {
        ping.gated = true;
        source.cached = cached;
        blockingWait(start().future());
        QTRY_COMPARE(ping.gates.size(), 1);
    }

    VpnServerList list() const { return notifier->state().value().value_or(VpnServerList{}); }
    bool allMeasured() const
    {
        const VpnServerList current = list();
        return std::all_of(current.cbegin(), current.cend(),
                           [](const VpnServer &s) { return s.latencyMs.has_value(); });
    }
};

}  // namespace

class TestServersNotifier : public QObject {
    Q_OBJECT
private slots:
    void firstStartWithoutCacheOrNetwork()
    {
        Fixture f;
        const VpnServerList first = blockingWait(f.start().future());
        QVERIFY(first.isEmpty());
        QCOMPARE(f.notifier->state().status(), AsyncCell<VpnServerList>::Status::data);
        QCOMPARE(f.syncError.get(), QStringLiteral("HttpException: Connection refused"));
        QCOMPARE(f.info.get(), std::nullopt);
        // The stored address goes to the fetch as it is stored.
        QCOMPARE(f.source.fetchedUrls, QStringList{kUrl});
    }

    // The program holds the first load back until its window is on screen: nothing is read
    // before start(), and a refresh asked for meanwhile is the only load.
    void heldFirstLoad_data()
    {
        QTest::addColumn<bool>("refreshFirst");
        QTest::addRow("started") << false;
        QTest::addRow("refreshed before the start") << true;
    }
    void heldFirstLoad()
    {
        QFETCH(bool, refreshFirst);
        Fixture f(false);
        f.source.cached = servers(1000, 2);
        f.source.panel = servers(2000, 3);
        ServersNotifier &notifier = f.start(ServersNotifier::FirstLoad::atStart);
        QTest::qWait(50);
        QCOMPARE(f.source.cacheReads, 0);
        QCOMPARE(notifier.state().status(), AsyncCell<VpnServerList>::Status::loading);

        if (refreshFirst)
            blockingWait(notifier.refresh());
        notifier.start();
        notifier.start();
        const VpnServerList shown = blockingWait(notifier.future());
        QCOMPARE(test::serverIds(shown), test::serverIds(refreshFirst ? servers(2000, 3) : servers(1000, 2)));
        QTest::qWait(50);
        QCOMPARE(f.source.cacheReads, refreshFirst ? 0 : 1);
        QCOMPARE(f.source.fetchedUrls.size(), refreshFirst ? 1 : 0);
    }

    // A list the cache would not take is still shown, and the sync error says it was not kept.
    void fetchedButNotSavedIsShownAndSaid()
    {
        Fixture f;
        f.source.panel = servers(1000, 3);
        f.source.saveFailure = QStringLiteral("Не удалось сохранить список серверов: на диске нет места");
        const VpnServerList first = blockingWait(f.start().future());
        QCOMPARE(test::serverIds(first), test::serverIds(servers(1000, 3)));
        QCOMPARE(f.syncError.get(), f.source.saveFailure);
        QVERIFY(f.source.cached.isEmpty());

        // The same from the background sync behind a cached list.
        Fixture background;
        background.source.cached = servers(2000, 2);
        background.source.panel = servers(1000, 3);
        background.source.saveFailure = f.source.saveFailure;
        blockingWait(background.start().future());
        QTRY_COMPARE(test::serverIds(background.list()), test::serverIds(servers(1000, 3)));
        QCOMPARE(background.syncError.get(), f.source.saveFailure);
    }

    // Damaged settings reset to the defaults leave no address: nothing goes to the panel.
    void noFetchWithoutAnAddress()
    {
        Fixture f;
        blockingWait(f.settings.saveSettings(AppSettings{}));
        f.source.panel = servers(1000, 3);
        f.source.cached = servers(2000, 2);
        QCOMPARE(test::serverIds(blockingWait(f.start().future())), test::serverIds(servers(2000, 2)));
        QTest::qWait(50);
        f.source.cached.clear();
        blockingWait(f.notifier->refresh());
        QVERIFY(f.list().isEmpty());
        QCOMPARE(f.source.fetchedUrls, QStringList());
        QCOMPARE(f.syncError.get(), std::nullopt);
    }

    // A fetched list is shown while its hosts are still being looked up; the locations then
    // fill in a batch at a time, each landing a new list of the same servers.
    void fetchedListIsShownBeforeItsLocations()
    {
        test::LocalHttpServer lookup;
        QVERIFY(lookup.start());
        lookup.setHandler([](const test::RecordedRequest &request) {
            test::ScriptedResponse answer = test::ScriptedResponse::json(
                "{\"status\":\"success\",\"city\":\"Frankfurt\",\"lat\":50.1,\"lon\":8.7,\"query\":\""
                + request.target.split('?').first().mid(6) + "\"}");
            answer.delay = 300ms;
            return answer;
        });
        ServerGeoService geo(lookup.url(QString()), 5s);
        constexpr int kHosts = 3 * ServerGeoService::kParallelLookups;
        VpnServerList panel;
        for (int i = 0; i < kHosts; ++i) {
            VpnServer s = server(1000 + i);
            s.host = QStringLiteral("127.0.0.%1").arg(i + 2);
            panel.append(s);
        }
        Fixture f(false);
        f.source.panel = panel;
        f.source.panelState = panelInfo(kHosts);
        f.source.geo = &geo;
        f.start().followLocationsOf(geo);
        QList<int> locatedPerList;
        QObject::connect(&f.notifier->state(), &CellNotifier::changed, [&] {
            const VpnServerList current = f.list();
            locatedPerList.append(int(std::count_if(current.cbegin(), current.cend(),
                                                    [](const VpnServer &s) { return s.ipAddress.has_value(); })));
        });

        QTRY_COMPARE(test::serverIds(f.list()), test::serverIds(panel));
        QCOMPARE(locatedPerList.value(0, -1), 0);
        QCOMPARE(f.info.get(), std::nullopt);  // the fetch itself is still running

        QTRY_VERIFY(f.info.get().has_value());
        const VpnServerList located = blockingWait(f.notifier->future());
        QCOMPARE(test::serverIds(located), test::serverIds(panel));
        for (const VpnServer &s : located)
            QCOMPARE(s.ipAddress, s.host);
        QCOMPARE(lookup.requests().size(), kHosts);
        // Some lists carried part of the locations before the last landed, and far fewer
        // lists were published than locations landed.
        QVERIFY(std::any_of(locatedPerList.cbegin(), locatedPerList.cend(), [](int n) { return n > 0 && n < kHosts; }));
        QVERIFY2(locatedPerList.indexOf(kHosts) < kHosts / 2,
                 qPrintable(QString::number(locatedPerList.indexOf(kHosts))));
    }

    void cachedListFirstThenLatenciesOneByOne()
    {
        Fixture f;
        f.source.cached = servers(1000, 40);
        const VpnServerList first = blockingWait(f.start().future());
        QCOMPARE(test::serverIds(first), test::serverIds(f.source.cached));
        QCOMPARE(f.info.get(), cacheInfo(40));

        // The background sync fails: its text is shown, the list and the info stay.
        QTRY_VERIFY(f.syncError.get().has_value());
        QCOMPARE(f.source.fetchedUrls.size(), 1);
        QTRY_VERIFY(f.allMeasured());
        QCOMPARE(test::serverIds(f.list()), test::serverIds(f.source.cached));
        QCOMPARE(f.list().at(39).latencyMs, 10);
        QCOMPARE(f.info.get(), cacheInfo(40));
        // The cached list, then the probes that landed together as one new list.
        QCOMPARE(f.publishedLists, 2);
        QCOMPARE(f.ping.probedPorts.first(), 1000);
        QCOMPARE(f.ping.probedPorts.last(), 1039);
    }

    void noBackgroundFetchWhenAutoUpdateIsOff()
    {
        Fixture f(false);
        f.source.cached = servers(1000, 3);
        f.source.panel = servers(2000, 2);
        blockingWait(f.start().future());
        QTRY_VERIFY(f.allMeasured());
        QVERIFY(f.source.fetchedUrls.isEmpty());

        blockingWait(f.notifier->refresh());
        QCOMPARE(f.source.fetchedUrls.size(), 1);
        QCOMPARE(test::serverIds(f.list()), test::serverIds(servers(2000, 2)));
    }

    // The new list keeps the latencies known by id; only the servers new to it are probed.
    void backgroundSyncCarriesLatenciesOver()
    {
        Fixture f;
        f.source.cached = servers(1000, 2);
        f.source.panel = VpnServerList{server(1001), server(2000), server(2001)};
        f.source.panelState = panelInfo(3);
        f.source.fetchGate = AsyncEvent();
        AsyncEvent fetchOpen = *f.source.fetchGate;
        f.syncError.set(QStringLiteral("old failure"));
        blockingWait(f.start().future());
        QTRY_VERIFY(f.allMeasured());

        fetchOpen.set();
        QTRY_COMPARE(test::serverIds(f.list()), test::serverIds(*f.source.panel));
        QCOMPARE(f.syncError.get(), std::nullopt);
        // The panel's expiry and count replace the cache's stand-in at once.
        QCOMPARE(f.info.get(), panelInfo(3));
        QCOMPARE(f.list().at(0).latencyMs, 10);
        QTRY_VERIFY(f.allMeasured());
        QCOMPARE(f.ping.probedPorts, QList<int>({1000, 1001, 2000, 2001}));
    }

    // A refresh for an address that has since been replaced: whether its fetch then succeeds
    // or fails, the newer refresh's list, cache, info and error stand.
    void overtakenRefreshChangesNothing_data()
    {
        QTest::addColumn<bool>("olderSucceeds");
        QTest::addRow("older fetch succeeds") << true;
        QTest::addRow("older fetch fails") << false;
    }
    void overtakenRefreshChangesNothing()
    {
        QFETCH(bool, olderSucceeds);
        Fixture f(false);
        f.source.panel = servers(1000, 2);
        blockingWait(f.start().future());

        f.source.fetchGate = AsyncEvent();
        AsyncEvent olderAnswers = *f.source.fetchGate;
        auto older = f.notifier->refresh();
        f.source.panel = servers(2000, 3);
        f.source.panelState = panelInfo(3);
        blockingWait(f.notifier->refresh());
        QCOMPARE(test::serverIds(f.list()), test::serverIds(servers(2000, 3)));
        bool olderListShown = false;
        QObject::connect(&f.notifier->state(), &CellNotifier::changed, [&] {
            olderListShown = olderListShown || test::serverIds(f.list()).contains(QStringLiteral("id-1000"));
        });

        if (olderSucceeds)
            f.source.panel = servers(1000, 2);
        else
            f.source.panel.reset();
        olderAnswers.set();
        blockingWait(std::move(older));
        QTest::qWait(20);
        QCOMPARE(test::serverIds(f.list()), test::serverIds(servers(2000, 3)));
        QCOMPARE(test::serverIds(f.source.cached), test::serverIds(servers(2000, 3)));
        QCOMPARE(f.info.get(), panelInfo(3));
        QCOMPARE(f.syncError.get(), std::nullopt);
        QCOMPARE(f.notifier->state().status(), AsyncCell<VpnServerList>::Status::data);
        QVERIFY(!olderListShown);
    }

    void refreshOutcomes()
    {
        Fixture f;
        f.source.panel = servers(1000, 2);
        f.source.panelState = panelInfo(2);
        blockingWait(f.start().future());
        QCOMPARE(f.info.get(), panelInfo(2));
        QCOMPARE(f.syncError.get(), std::nullopt);

        // Failing with a cache: the cached list, and the info of the cache without expiry.
        f.source.panel.reset();
        blockingWait(f.notifier->refresh());
        QCOMPARE(test::serverIds(f.list()), test::serverIds(servers(1000, 2)));
        QCOMPARE(f.info.get(), cacheInfo(2));
        QCOMPARE(f.syncError.get(), QStringLiteral("HttpException: Connection refused"));

        // Succeeding again: the panel's state, and no error.
        f.source.panel = servers(3000, 4);
        f.source.panelState = panelInfo(4);
        blockingWait(f.notifier->refresh());
        QCOMPARE(test::serverIds(f.list()), test::serverIds(servers(3000, 4)));
        QCOMPARE(f.info.get(), panelInfo(4));
        QCOMPARE(f.syncError.get(), std::nullopt);
        QTRY_VERIFY(f.allMeasured());
    }

    void refreshShowsLoadingWithThePreviousList()
    {
        Fixture f;
        f.source.cached = servers(1000, 2);
        blockingWait(f.start().future());
        QList<bool> loadingWithList;
        QObject::connect(&f.notifier->state(), &CellNotifier::changed, [&] {
            if (f.notifier->state().isLoading())
                loadingWithList.append(f.notifier->state().value().has_value());
        });
        blockingWait(f.notifier->refresh());
        QCOMPARE(loadingWithList, QList<bool>{true});
    }

    void cacheFailures()
    {
        Fixture f;
        f.source.cacheFails = true;
        f.start();
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(f.notifier->future()));
        QCOMPARE(f.notifier->state().status(), AsyncCell<VpnServerList>::Status::error);
        QVERIFY_THROWS_EXCEPTION(StoreError, f.notifier->toggleFavorite(QStringLiteral("id-1000")));

        f.source.cacheFails = false;
        f.source.panel = servers(1000, 1);
        blockingWait(f.notifier->refresh());
        QCOMPARE(test::serverIds(f.list()), test::serverIds(servers(1000, 1)));

        // A failed refresh goes to the caller; the list it had stays readable.
        f.source.panel.reset();
        f.source.cacheFails = true;
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(f.notifier->refresh()));
        QCOMPARE(f.notifier->state().status(), AsyncCell<VpnServerList>::Status::error);
        f.notifier->toggleFavorite(QStringLiteral("id-1000"));
        QVERIFY(f.list().at(0).isFavorite);
        QCOMPARE(f.notifier->state().status(), AsyncCell<VpnServerList>::Status::error);
    }

    void toggleFavorite()
    {
        Fixture f(false);
        f.source.cached = servers(1000, 2);
        f.source.panel = servers(1000, 2);
        blockingWait(f.start().future());
        const QString id = QStringLiteral("id-1001");

        f.notifier->toggleFavorite(id);
        QVERIFY(f.list().at(1).isFavorite);
        QVERIFY(!f.list().at(0).isFavorite);
        f.notifier->toggleFavorite(id);
        QVERIFY(!f.list().at(1).isFavorite);

        const int before = f.publishedLists;
        const VpnServerList unchanged = f.list();
        f.notifier->toggleFavorite(QStringLiteral("missing"));
        QCOMPARE(f.publishedLists, before + 1);
        QCOMPARE(f.list(), unchanged);

        // A successful fetch brings fresh servers without marks.
        f.notifier->toggleFavorite(id);
        blockingWait(f.notifier->refresh());
        QVERIFY(!f.list().at(1).isFavorite);
    }

    // With a favourites store the stars outlive a fetch and a restart; a broken stored value
    // or a refused write never costs the list.
    void storedFavouritesOutliveFetchAndRestart()
    {
        Fixture f(false);
        auto favourites = std::make_shared<test::MemoryPreferenceStore>();
        favourites->values.insert(ServersNotifier::kFavoritesKey, QStringLiteral("{not json"));
        // A cache written with a mark keeps it as a star.
        f.source.cached = servers(1000, 3);
        f.source.cached[2].isFavorite = true;
        f.source.panel = servers(1000, 3);
        f.start().keepFavoritesIn(favourites);
        blockingWait(f.notifier->future());
        const VpnServerList first = f.list();
        QCOMPARE(first.size(), 3);
        QVERIFY(!first.at(0).isFavorite && !first.at(1).isFavorite && first.at(2).isFavorite);

        f.notifier->toggleFavorite(QStringLiteral("id-1001"));
        // The broken value was kept aside by that first write, not written over.
        QCOMPARE(favourites->keptAside.size(), 1);
        QCOMPARE(favourites->keptAside.first().value(ServersNotifier::kFavoritesKey), QStringLiteral("{not json"));
        f.notifier->toggleFavorite(QStringLiteral("missing"));
        QCOMPARE(favourites->keptAside.size(), 1);
        QCOMPARE(favourites->values.value(ServersNotifier::kFavoritesKey), QStringLiteral("[\"id-1001\",\"id-1002\"]"));
        blockingWait(f.notifier->refresh());
        QVERIFY(f.list().at(1).isFavorite);
        QVERIFY(f.list().at(2).isFavorite);

        // Restart over the same stores: the cached list comes back with its star.
        f.notifier.reset();
        f.start().keepFavoritesIn(favourites);
        blockingWait(f.notifier->future());
        QVERIFY(f.list().at(1).isFavorite);
        QVERIFY(!f.list().at(0).isFavorite);

        favourites->failWrites = true;
        f.notifier->toggleFavorite(QStringLiteral("id-1000"));
        QVERIFY(f.list().at(0).isFavorite);
        QCOMPARE(favourites->values.value(ServersNotifier::kFavoritesKey), QStringLiteral("[\"id-1001\",\"id-1002\"]"));
    }

    void landedProbeKeepsAFavouriteToggledMeanwhile()
    {
        Fixture f(false);
        f.startWithFirstProbeHeld(servers(1000, 2));

        f.notifier->toggleFavorite(QStringLiteral("id-1000"));
        f.ping.gates[0].set();
        QTRY_COMPARE(f.list().at(0).latencyMs, 10);
        QVERIFY(f.list().at(0).isFavorite);
        QTRY_COMPARE(f.ping.gates.size(), 2);
        f.ping.gates[1].set();
        QTRY_VERIFY(f.allMeasured());
        QVERIFY(f.list().at(0).isFavorite);
    }

    // Probes still running do not hold back those landed: each batch shows in time.
    void landedProbesShowWhileOthersRun()
    {
        Fixture f(false);
        f.startWithFirstProbeHeld(servers(1000, 3));
        const int before = f.publishedLists;
        f.ping.gates[0].set();
        QTRY_COMPARE(f.ping.gates.size(), 2);
        QTRY_COMPARE(f.list().at(0).latencyMs, 10);
        QVERIFY(!f.list().at(1).latencyMs);
        QCOMPARE(f.publishedLists, before + 1);
        f.ping.gates[1].set();
        QTRY_COMPARE(f.ping.gates.size(), 3);
        f.ping.gates[2].set();
        QTRY_VERIFY(f.allMeasured());
        QVERIFY(f.publishedLists <= before + 3);
    }

    void landingsDuringARefreshKeepItLoading()
    {
        Fixture f(false);
        f.startWithFirstProbeHeld(servers(1000, 2));
        f.source.panel = servers(1000, 2);
        f.source.fetchGate = AsyncEvent();
        AsyncEvent fetchOpen = *f.source.fetchGate;
        auto refreshing = f.notifier->refresh();
        QVERIFY(f.notifier->state().isLoading());

        f.ping.gates[0].set();
        QTRY_COMPARE(f.list().at(0).latencyMs, 10);
        f.notifier->toggleFavorite(QStringLiteral("id-1001"));
        QVERIFY(f.list().at(1).isFavorite);
        QVERIFY(f.notifier->state().isLoading());

        fetchOpen.set();
        blockingWait(std::move(refreshing));
        QCOMPARE(f.notifier->state().status(), AsyncCell<VpnServerList>::Status::data);
        QVERIFY(!f.list().at(1).isFavorite);  // the fetched servers carry no marks
        for (AsyncEvent &gate : f.ping.gates)
            gate.set();
    }

    void probesStopWithTheNotifier()
    {
        Fixture f(false);
        f.startWithFirstProbeHeld(servers(1000, 2));

        f.notifier.reset();
        f.ping.gates[0].set();
        QTest::qWait(20);
        QCOMPARE(f.ping.probedPorts, QList<int>{1000});
    }

    void pickBest()
    {
        Fixture f(false);
        blockingWait(f.start().future());
        QCOMPARE(blockingWait(f.notifier->pickBest()), std::nullopt);
        QVERIFY(f.ping.probedPorts.isEmpty());

        f.source.panel = VpnServerList{server(3000), server(5000, {QStringLiteral("low-load")}),
                                       server(4000, {QStringLiteral("Low")})};
        blockingWait(f.notifier->refresh());
        const std::optional<VpnServer> best = blockingWait(f.notifier->pickBest());
        QVERIFY(best);
        QCOMPARE(best->id, QStringLiteral("id-4000"));
        QCOMPARE(best->latencyMs, 40);
    }

    // On a core that lacks what a server needs, the server is marked and never picked; on
    // one that has it, the mark is gone. A reason the readers gave is the core's business not.
    void coreLimitsMarkServers()
    {
        Fixture f(false);
        VpnServer reality = server(1000);
        reality.shareUri = QStringLiteral("vless://u@r.example:443?security=reality&pbk=k");
        VpnServer plain = server(4000);
        plain.shareUri = QStringLiteral("vless://u@p.example:443?security=tls");
        VpnServer plugin = server(2000);
        plugin.unsupportedReason = QStringLiteral("plugin");
        f.source.cached = {reality, plain, plugin};
        blockingWait(f.start().future());
        QTRY_VERIFY(f.allMeasured());
        const auto reasons = [&f] {
            QStringList list;
            for (const VpnServer &s : f.list())
                list.append(s.unsupportedReason.value_or(QString()));
            return list;
        };
        QCOMPARE(reasons(), QStringList({QString(), QString(), u"plugin"_s}));

        f.notifier->runWith(CoreInfo{CoreInfo::Kind::v2ray, u"4.34.0"_s});
        QCOMPARE(reasons(), QStringList({kNeedsXrayCore, QString(), u"plugin"_s}));
        const std::optional<VpnServer> best = blockingWait(f.notifier->pickBest());
        QVERIFY(best);
        QCOMPARE(best->id, plain.id);
        // Marks hold on every list published from now on.
        blockingWait(f.notifier->measureLatency());
        QCOMPARE(reasons(), QStringList({kNeedsXrayCore, QString(), u"plugin"_s}));

        f.notifier->runWith(CoreInfo{});
        QCOMPARE(reasons(), QStringList({QString(), QString(), u"plugin"_s}));
        QCOMPARE(blockingWait(f.notifier->pickBest())->id, reality.id);
    }
};

QTEST_GUILESS_MAIN(TestServersNotifier)
#include "tst_servers_notifier.moc"
