/*
 * Owns the live server list: loads it from the cache or the subscription and lays favourites, core
 * support marks, latencies and locations over it. Each load carries the generation it began with;
 * refresh raises the number, and a load that finds itself overtaken gives up. Coroutines hold a
 * QPointer to the notifier, because it may be destroyed while they are suspended. Fresh lists go
 * out through showLoaded, which also schedules probes, and edits of the shown list mostly through
 * publish. Probe results are collected and merged in batches.
 */
#include "app/servers_notifier.h"

#include "app/settings_notifier.h"
#include "core/utils/app_error.h"
#include "data/servers/ping_service.h"
#include "data/subscription/subscription_source.h"
#include "data/vpn/config/core_config.h"
#include "platform/preference_store.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcServers, "pelq.servers")

namespace pelq {
namespace {

// What the subscription screen shows when only the cache is known: active, its size, no expiry.
SubscriptionInfo cacheFallbackInfo(const VpnServerList &cached)
{
    SubscriptionInfo info;
    info.isActive = true;
    info.serverCount = static_cast<int>(cached.size());
    return info;
}

}  // namespace

ServersNotifier::ServersNotifier(SettingsNotifier &settings, SubscriptionSource &repository, PingService &ping,
                                 Cells cells, QObject *parent, FirstLoad firstLoad)
    : QObject(parent),
      m_settings(settings),
      m_repository(repository),
      m_ping(ping),
      m_cells(cells)
{
    m_latencyBatch.setSingleShot(true);
    // Landed probes wait to be shown together as long as landed locations do.
    m_latencyBatch.setInterval(ServerGeoService::kLandingInterval);
    connect(&m_latencyBatch, &QTimer::timeout, this, &ServersNotifier::mergeLandedLatencies);
    // Queued, so no cell changes while the container is still creating this notifier (a
    // listener reaching for the list then would create a second one).
    if (firstLoad == FirstLoad::nextTurn)
        QTimer::singleShot(0, this, &ServersNotifier::start);
}

// Begins the first load once. A refresh sets m_started too, so a start still queued behind it does
// nothing.
void ServersNotifier::start()
{
    if (m_started)
        return;
    m_started = true;
    build(m_generation);
}

// Shows a cached list right away and leaves the fetch to a background sync; with an empty cache it
// waits for sync itself.
QCoro::Task<> ServersNotifier::build(quint64 generation)
{
    QPointer<ServersNotifier> self(this);
    try {
        VpnServerList servers = co_await m_repository.loadCached();
        if (!self || overtaken(generation))
            co_return;
        if (!servers.isEmpty()) {
            const std::optional<SubscriptionInfo> &fetched = m_repository.lastSubscriptionInfo();
            // Details of an earlier fetch are preferred; the fallback knows little more than the
            // number of cached servers.
            m_cells.subscriptionInfo.set(fetched ? *fetched : cacheFallbackInfo(servers));
            scheduleSync(generation);
        } else {
            servers = co_await sync(generation);
            if (!self)
                co_return;
        }
        if (overtaken(generation))
            co_return;
        showLoaded(std::move(servers));
    } catch (const FetchSuperseded &) {
        // A refresh took over the cell.
    } catch (...) {
        // An overtaken build must not put its error over the state of the refresh that replaced
        // it.
        if (self && !overtaken(generation))
            m_state.setError(std::current_exception());
    }
}

// Fetches the list or falls back to the cache. An ordinary fetch failure does not throw: its text
// goes to the sync error cell and the cached list, possibly empty, is returned. FetchSuperseded
// does get through, so callers can tell a takeover from a failure.
QCoro::Task<VpnServerList> ServersNotifier::sync(quint64 generation)
{
    QPointer<ServersNotifier> self(this);
    const AppSettings settings = co_await m_settings.future();
    if (!self)
        throw StateError(QStringLiteral("The server list is gone"));
    if (overtaken(generation))
        throw FetchSuperseded();

    // Without an address there is nothing to fetch: the first-run dialog asks for one.
    if (settings.subscriptionUrl.trimmed().isEmpty()) {
        VpnServerList cached = co_await m_repository.loadCached();
        co_return cached;
    }
    // C++ forbids co_await inside a catch handler, so the text is carried out and the cache is
    // read after the block.
    QString failure;
    try {
        VpnServerList fetched = co_await fetchAndCache(settings.subscriptionUrl, generation);
        if (self) {
            m_cells.subscriptionInfo.set(m_repository.lastSubscriptionInfo());
            m_cells.subscriptionSyncError.set(m_repository.lastSaveFailure());
        }
        co_return fetched;
    } catch (const FetchSuperseded &) {
        // Passed on before the general handler, which would report the takeover as a failed sync.
        throw;
    } catch (...) {
        failure = displayTextOf(std::current_exception());
    }
    if (!self)
        throw StateError(QStringLiteral("The server list is gone"));
    // The failure of an address that has since been replaced is no news.
    if (overtaken(generation))
        throw FetchSuperseded();
    m_cells.subscriptionSyncError.set(failure);

    VpnServerList cached = co_await m_repository.loadCached();
    if (!self || overtaken(generation))
        throw FetchSuperseded();
    // With an empty cache the subscription info stays as it was.
    if (!cached.isEmpty())
        m_cells.subscriptionInfo.set(cacheFallbackInfo(cached));
    co_return cached;
}

// Keeps the generation listed in m_fetching while the fetch runs, which is how showLocating knows
// whether the current load is still fetching. The entry is taken out on success and on failure
// alike.
QCoro::Task<VpnServerList> ServersNotifier::fetchAndCache(QString url, quint64 generation)
{
    QPointer<ServersNotifier> self(this);
    m_fetching.append(generation);
    const auto done = [&] {
        if (self)
            self->m_fetching.removeOne(generation);
    };
    try {
        // The repository gets a predicate by which it can ask whether this fetch still counts.
        VpnServerList fetched = co_await m_repository.fetchAndCache(std::move(url), stillWanted(generation));
        done();
        co_return fetched;
    } catch (...) {
        done();
        throw;
    }
}

void ServersNotifier::followLocationsOf(ServerGeoService &geo)
{
    // The first signal brings a whole list to show, the second a batch of locations by host for
    // the list shown by then.
    connect(&geo, &ServerGeoService::locating, this, &ServersNotifier::showLocating);
    connect(&geo, &ServerGeoService::located, this, &ServersNotifier::applyLocations);
}

// Shows a list while the current generation's fetch is still under way, ahead of that fetch's own
// result.
void ServersNotifier::showLocating(const VpnServerList &servers)
{
    // Which fetch the list comes from is not said; with two in flight (a refresh over the
    // background sync) an older list may show until the current one lands.
    if (servers.isEmpty() || !m_fetching.contains(m_generation))
        return;
    // Latencies already on screen are carried over, so the early list does not blank them.
    VpnServerList shown = withKnownLatencies(servers);
    markServers(shown);
    m_state.setData(std::move(shown));
}

// Works on a copy and replaces the value only if some server changed, so a batch without news
// notifies nobody.
void ServersNotifier::applyLocations(const ServerGeoService::Locations &batch)
{
    std::optional<VpnServerList> servers = m_state.value();
    if (!servers)
        return;
    bool changed = false;
    for (VpnServer &server : *servers) {
        // Matched by host and not by id, so servers sharing a host get the same location.
        const auto location = batch.constFind(server.host);
        if (location == batch.cend())
            continue;
        VpnServer located = ServerGeoService::apply(server, *location);
        if (located == server)
            continue;
        server = std::move(located);
        changed = true;
    }
    if (changed)
        m_state.replaceValue(std::move(*servers));
}

// Queued, so that build can show the cached list before the sync begins.
void ServersNotifier::scheduleSync(quint64 generation)
{
    QTimer::singleShot(0, this, [this, generation] { backgroundSync(generation); });
}

// Renews a list that is already shown. Unlike sync it obeys autoUpdateSubscription and does not
// fall back to the cache: on failure the shown list stays and only the error cell changes.
QCoro::Task<> ServersNotifier::backgroundSync(quint64 generation)
{
    QPointer<ServersNotifier> self(this);
    try {
        const AppSettings settings = co_await m_settings.future();
        if (!self || !settings.autoUpdateSubscription || settings.subscriptionUrl.trimmed().isEmpty()
            || overtaken(generation))
            co_return;
        VpnServerList fetched = co_await fetchAndCache(settings.subscriptionUrl, generation);
        if (!self || overtaken(generation))
            co_return;
        // Latencies known by id carry over; the servers still without one are probed as at start.
        VpnServerList merged = withKnownLatencies(std::move(fetched));
        // Collected before merged is moved into publish. Example: with a at 40 ms on screen and a,
        // b fetched without figures, a keeps 40 and only b is probed.
        VpnServerList unmeasured;
        for (const VpnServer &server : std::as_const(merged)) {
            if (!server.latencyMs)
                unmeasured.append(server);
        }
        publish(std::move(merged));
        m_cells.subscriptionInfo.set(m_repository.lastSubscriptionInfo());
        m_cells.subscriptionSyncError.set(m_repository.lastSaveFailure());
        scheduleLatencyMeasure(std::move(unmeasured));
    } catch (const FetchSuperseded &) {
        // A refresh took over; its own sync reports.
    } catch (...) {
        if (self && !overtaken(generation))
            m_cells.subscriptionSyncError.set(displayTextOf(std::current_exception()));
    }
}

// Loads anew on request. A failure is both stored in the state and rethrown to the caller, while
// being superseded by a newer refresh ends quietly.
QCoro::Task<> ServersNotifier::refresh()
{
    QPointer<ServersNotifier> self(this);
    // A refresh stands in for a first build not begun yet.
    m_started = true;
    // Raised before anything is awaited, so loads already in flight count as overtaken from here
    // on.
    const quint64 generation = ++m_generation;
    m_state.setLoading();
    try {
        VpnServerList servers = co_await sync(generation);
        if (!self)
            co_return;
        showLoaded(std::move(servers));
    } catch (const FetchSuperseded &) {
        // A newer refresh owns the cell now.
    } catch (...) {
        // The previous list stays as the last value; the caller hears of the failure.
        if (self && !overtaken(generation))
            m_state.setError(std::current_exception());
        throw;
    }
}

void ServersNotifier::showLoaded(VpnServerList servers)
{
    // Marks a loaded list carries (a cache written with them) count as stars too.
    if (m_favoriteStore) {
        // Must run before markServers, which would clear a star whose id is not in m_favoriteIds.
        for (const VpnServer &server : std::as_const(servers)) {
            if (server.isFavorite)
                m_favoriteIds.insert(server.id);
        }
    }
    markServers(servers);
    // Takes its own copy before the list is moved into the state.
    scheduleLatencyMeasure(servers);
    m_state.setData(std::move(servers));
}

// Queued, so the caller can show the list before the first probe starts.
void ServersNotifier::scheduleLatencyMeasure(VpnServerList servers)
{
    if (servers.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, servers = std::move(servers)] { measureOneByOne(servers); });
}

// The list is taken by value: the timer's lambda and its copy are gone while this coroutine is
// still suspended.
QCoro::Task<> ServersNotifier::measureOneByOne(VpnServerList servers)
{
    QPointer<ServersNotifier> self(this);
    try {
        for (const VpnServer &server : servers) {
            // Stops when there is no list to measure for. In an error state without a last value
            // currentList throws, which ends in the handler below.
            if (!currentList())
                co_return;
            VpnServer probed = co_await m_ping.measureServer(server);
            if (!self)
                co_return;
            landLatency(std::move(probed));
        }
        // Shows the last results now, without waiting for the batch timer.
        mergeLandedLatencies();
    } catch (...) {
        // Probes report failures as missing latencies; anything else ends the task quietly.
        if (self)
            qCDebug(lcServers) << "latency probes stopped:" << displayTextOf(std::current_exception());
    }
}

// Probes the shown list as a whole and merges the results in one step, unlike the background
// probes. An error rethrown by currentList reaches the caller.
QCoro::Task<> ServersNotifier::measureLatency()
{
    QPointer<ServersNotifier> self(this);
    const VpnServerList servers = currentList().value_or(VpnServerList{});
    if (servers.isEmpty())
        co_return;
    const VpnServerList probed = co_await m_ping.measureAll(servers);
    if (!self)
        co_return;
    // Older background landings first, so they never overwrite these.
    mergeLandedLatencies();
    mergeLatencies(probed);
}

QCoro::Task<std::optional<VpnServer>> ServersNotifier::pickBest()
{
    QPointer<ServersNotifier> self(this);
    co_await measureLatency();
    if (!self)
        co_return std::nullopt;
    // Read again after the wait: the latencies are merged by now, and the list itself may have
    // been replaced meanwhile.
    const VpnServerList servers = currentList().value_or(VpnServerList{});
    co_return PingService::pickBest(servers);
}

void ServersNotifier::toggleFavorite(const QString &id)
{
    std::optional<VpnServerList> servers = currentList();
    if (!servers)
        return;
    bool found = false;
    for (VpnServer &server : *servers) {
        if (server.id != id)
            continue;
        server = server.copyWith({.isFavorite = !server.isFavorite});
        // If an id repeats, the first entry decides whether it joins or leaves the set. With a
        // store, publish then gives every entry of that id the same star.
        if (!found) {
            found = true;
            if (server.isFavorite)
                m_favoriteIds.insert(id);
            else
                m_favoriteIds.remove(id);
        }
    }
    // An unknown id changes no star, so nothing is written.
    if (found)
        storeFavorites();
    publish(std::move(*servers));
}

// Replaces the known favourites with the stored ones. A list already shown is not marked again
// here, so this belongs before the first load.
void ServersNotifier::keepFavoritesIn(std::shared_ptr<PreferenceStore> store)
{
    m_favoriteStore = std::move(store);
    m_favoriteIds.clear();
    m_storedFavoritesDamaged = false;
    if (!m_favoriteStore)
        return;
    std::optional<QString> text;
    try {
        text = m_favoriteStore->readText(kFavoritesKey);
    } catch (...) {
        qCWarning(lcServers) << "favourites not readable:" << displayTextOf(std::current_exception());
    }
    if (!text)
        return;
    // Anything but a list of ids is ignored: the stars start empty, and the text is kept
    // aside at the next write.
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    // Text that is not a JSON array sets the flag, and array() is then empty. Single bad entries
    // do not: ["a", 5, ""] yields just a and counts as undamaged.
    m_storedFavoritesDamaged = !document.isArray();
    const QJsonArray ids = document.array();
    for (const QJsonValue &id : ids) {
        if (id.isString() && !id.toString().isEmpty())
            m_favoriteIds.insert(id.toString());
    }
}

// Brings stars and core marks in line with m_favoriteIds and m_core. It may run on the same list
// repeatedly, since marks that no longer apply are taken off again.
void ServersNotifier::markServers(VpnServerList &servers)
{
    for (VpnServer &server : servers) {
        const bool favorite = m_favoriteIds.contains(server.id);
        // With a store the id set decides; without one the list's own marks stay.
        if (m_favoriteStore && server.isFavorite != favorite)
            server = server.copyWith({.isFavorite = favorite});
        // Only this mark is the core's; a reason the readers gave stays whatever the core.
        if (server.unsupportedReason && *server.unsupportedReason != kNeedsXrayCore)
            continue;
        // This kind of core needs no such mark, so one left from another core is removed.
        if (m_core.kind == CoreInfo::Kind::xray) {
            server.unsupportedReason.reset();
            continue;
        }
        auto missing = m_missingByServer.constFind(server.id);
        if (missing == m_missingByServer.cend()) {
            // Asked about a copy without the mark, so an earlier verdict cannot influence the new
            // one. The answer is remembered by id, as lists are marked again at each publish.
            VpnServer unmarked = server;
            unmarked.unsupportedReason.reset();
            missing = m_missingByServer.insert(server.id, CoreConfig::missingCoreFeature(unmarked, m_core));
        }
        // The list carries just the fixed reason, not which feature is missing; an empty answer
        // clears the mark.
        server.unsupportedReason = *missing ? std::optional<QString>(kNeedsXrayCore) : std::nullopt;
    }
}

void ServersNotifier::runWith(const CoreInfo &core)
{
    if (core == m_core)
        return;
    m_core = core;
    // The remembered answers held for the previous core only and must go before the list is marked
    // again.
    m_missingByServer.clear();
    // Before the first load there is nothing to republish; showLoaded will mark the list with the
    // stored core.
    if (std::optional<VpnServerList> servers = m_state.value())
        publish(std::move(*servers));
}

void ServersNotifier::storeFavorites()
{
    if (!m_favoriteStore)
        return;
    // A set has no stable order; sorting gives the same text for the same stars.
    QStringList ids(m_favoriteIds.cbegin(), m_favoriteIds.cend());
    ids.sort();
    const QString text =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    try {
        if (m_storedFavoritesDamaged) {
            const QString keptAt = m_favoriteStore->replaceDamaged(kFavoritesKey, text);
            qCWarning(lcServers).noquote() << "the stored favourites were not readable; kept as" << keptAt;
            // Cleared only after the replacement succeeded. If it throws, the flag stays and the
            // next write tries to keep the old text again.
            m_storedFavoritesDamaged = false;
        } else {
            m_favoriteStore->writeText(kFavoritesKey, text);
        }
    } catch (...) {
        // The marks still hold for this run.
        qCWarning(lcServers) << "favourites not stored:" << displayTextOf(std::current_exception());
    }
}

// Returns the last value even while loading or after a failed refresh. Without a value it rethrows
// a stored error, and otherwise returns nothing.
std::optional<VpnServerList> ServersNotifier::currentList() const
{
    if (m_state.value())
        return m_state.value();
    if (m_state.status() == AsyncCell<VpnServerList>::Status::error)
        std::rethrow_exception(m_state.error());
    return std::nullopt;
}

// Lays probe results over the list shown now, which may differ from the one probed. Example: with
// a at 40 and b at 90, a result for a without a figure clears a, while b keeps 90. Results for ids
// no longer listed are ignored, and for a repeated id the last one counts.
void ServersNotifier::mergeLatencies(const VpnServerList &probed)
{
    std::optional<VpnServerList> servers = currentList();
    if (!servers)
        return;
    QHash<QString, std::optional<int>> latencyById;
    for (const VpnServer &server : probed)
        latencyById.insert(server.id, server.latencyMs);
    for (VpnServer &server : *servers) {
        const auto latency = latencyById.constFind(server.id);
        if (latency != latencyById.cend())
            server = server.copyWith({.clearLatency = !latency->has_value(), .latencyMs = *latency});
    }
    publish(std::move(*servers));
}

void ServersNotifier::landLatency(VpnServer probed)
{
    m_landedLatencies.append(std::move(probed));
    // A running timer is not restarted, so a steady stream of probes cannot keep putting off the
    // merge.
    if (!m_latencyBatch.isActive())
        m_latencyBatch.start();
}

void ServersNotifier::mergeLandedLatencies()
{
    m_latencyBatch.stop();
    // The exchange empties the batch before anything is published, so results landing from then on
    // start a new one.
    if (!m_landedLatencies.isEmpty())
        mergeLatencies(std::exchange(m_landedLatencies, {}));
}

// Fills gaps only: a latency the incoming server already has wins over the one shown. It reads the
// state directly, as currentList could throw here.
VpnServerList ServersNotifier::withKnownLatencies(VpnServerList servers) const
{
    const std::optional<VpnServerList> &current = m_state.value();
    if (!current)
        return servers;
    QHash<QString, int> latencyById;
    for (const VpnServer &server : *current) {
        if (server.latencyMs)
            latencyById.insert(server.id, *server.latencyMs);
    }
    for (VpnServer &server : servers) {
        const auto latency = latencyById.constFind(server.id);
        if (!server.latencyMs && latency != latencyById.cend())
            server = server.copyWith({.latencyMs = *latency});
    }
    return servers;
}

// The predicate may be called after the notifier is gone; the QPointer makes it answer false then.
SubscriptionSource::StillWanted ServersNotifier::stillWanted(quint64 generation) const
{
    return [self = QPointer<const ServersNotifier>(this), generation] { return self && !self->overtaken(generation); };
}

// For changes to a list already loaded: it marks the servers again but, unlike showLoaded, takes
// over no stars and schedules no probes.
void ServersNotifier::publish(VpnServerList servers)
{
    markServers(servers);
    m_state.replaceValue(std::move(servers));
}

}  // namespace pelq
