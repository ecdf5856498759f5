#pragma once

#include "app/cells.h"
#include "data/servers/server_geo_service.h"
#include "data/subscription/subscription_source.h"
#include "data/vpn/config/core_kind.h"
#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

namespace pelq {

class PingService;
class PreferenceStore;
class SettingsNotifier;

// Holds the one live server list: the cache first, the panel in the background or when the
// cache is empty, latencies shown as they land, a batch at a time. Also keeps the
// subscription info and the last sync error cells up to date. Every background step is a
// single task on the event loop that stops once the notifier is gone (a probe already in
// flight ends on its own).
//
// Every refresh starts a new generation: a sync of an older one (an address since replaced)
// publishes nothing, writes no cell and leaves the cache alone.
class ServersNotifier : public QObject {
    Q_OBJECT
public:
    struct Cells {
        ValueCell<std::optional<SubscriptionInfo>> &subscriptionInfo;
        ValueCell<std::optional<QString>> &subscriptionSyncError;
    };

    // When the first list is built: on the next turn of the event loop, or at start() (a
    // program whose first frame must not wait for the keyring holds it back until then).
    enum class FirstLoad { nextTurn, atStart };

    // The cell stays loading until the first list is known.
    ServersNotifier(SettingsNotifier &settings, SubscriptionSource &repository, PingService &ping, Cells cells,
                    QObject *parent = nullptr, FirstLoad firstLoad = FirstLoad::nextTurn);

    // Builds the first list unless that (or a refresh) has begun already.
    void start();

    AsyncCell<VpnServerList> &state() { return m_state; }
    QCoro::Task<VpnServerList> future() { return m_state.future(); }

    // Loads again from the panel (the cache when that fails), then probes the new list in the
    // background. Fails only when the settings or the cache cannot be read; returns quietly
    // when a newer refresh overtook it.
    QCoro::Task<> refresh();
    // Probes the whole current list, up to eight servers at a time.
    QCoro::Task<> measureLatency();
    // Measures, then picks from the current list; none only when the list is empty.
    QCoro::Task<std::optional<VpnServer>> pickBest();
    // Flips the favourite mark of the server with this id. Without a favourites store it lasts
    // until the next fetch.
    void toggleFavorite(const QString &id);
    // Keeps the favourite marks by server id in this store from now on: every list published
    // carries them, so a restart or a fresh fetch of the same servers keeps the stars.
    void keepFavoritesIn(std::shared_ptr<PreferenceStore> store);

    // Shows a fetched list as soon as its locations are being looked up, and fills the
    // locations in as they land (a batch at a time, rows changing in place), instead of
    // waiting for every lookup before showing anything.
    void followLocationsOf(ServerGeoService &geo);

    // The core the servers will run on: from now on every list published marks the servers
    // that need what it lacks (kNeedsXrayCore), so they are never picked or connected.
    void runWith(const CoreInfo &core);

    static inline const QString kFavoritesKey = QStringLiteral("pelq_favorites_v1");

private:
    QCoro::Task<> build(quint64 generation);
    QCoro::Task<VpnServerList> sync(quint64 generation);
    // The result of a build or a refresh: published, then probed in the background.
    void showLoaded(VpnServerList servers);
    void scheduleSync(quint64 generation);
    void scheduleLatencyMeasure(VpnServerList servers);
    QCoro::Task<> backgroundSync(quint64 generation);
    QCoro::Task<> measureOneByOne(VpnServerList servers);

    // The list the cell holds now, also while reloading; none while the first load runs.
    // Throws the cell's error when it failed before holding any list.
    std::optional<VpnServerList> currentList() const;
    // Copies the probed latencies into the current list by id, keeping every other change
    // made while the probes ran (a favourite, a newer list).
    void mergeLatencies(const VpnServerList &probed);
    // Background probes land here and are merged a batch at a time: with a long list, a new
    // list per landing costs more than the probes themselves.
    void landLatency(VpnServer probed);
    void mergeLandedLatencies();
    void publish(VpnServerList servers);
    // The marks that live beside the list set on every server: the stored favourites (when
    // there is a favourites store) and what the core cannot run.
    void markServers(VpnServerList &servers);
    void storeFavorites();
    // Latencies of the current list copied by id into servers that have none.
    VpnServerList withKnownLatencies(VpnServerList servers) const;
    bool overtaken(quint64 generation) const { return generation != m_generation; }
    SubscriptionSource::StillWanted stillWanted(quint64 generation) const;
    // The list of the fetch in flight, before its lookups end: shown when that fetch is the
    // current generation's; the finished fetch replaces it.
    void showLocating(const VpnServerList &servers);
    void applyLocations(const ServerGeoService::Locations &batch);
    QCoro::Task<VpnServerList> fetchAndCache(QString url, quint64 generation);

    SettingsNotifier &m_settings;
    SubscriptionSource &m_repository;
    PingService &m_ping;
    Cells m_cells;
    AsyncCell<VpnServerList> m_state;
    quint64 m_generation = 0;
    bool m_started = false;
    std::shared_ptr<PreferenceStore> m_favoriteStore;
    QSet<QString> m_favoriteIds;
    CoreInfo m_core;
    // What the core lacks for each server id met since it was set; none where it lacks nothing.
    QHash<QString, std::optional<QString>> m_missingByServer;
    // The stored value was no list of ids: the next write keeps it aside, not over it.
    bool m_storedFavoritesDamaged = false;
    // The generations whose fetch is in flight.
    QList<quint64> m_fetching;
    VpnServerList m_landedLatencies;
    QTimer m_latencyBatch;
};

}  // namespace pelq
