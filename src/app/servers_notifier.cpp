#include "app/servers_notifier.h"

#include "app/settings_notifier.h"
#include "core/utils/app_error.h"
#include "data/servers/ping_service.h"
#include "data/subscription/subscription_source.h"

#include <QHash>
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
                                 Cells cells, QObject *parent)
    : QObject(parent), m_settings(settings), m_repository(repository), m_ping(ping), m_cells(cells)
{
    // Queued, so no cell changes while the container is still creating this notifier (a
    // listener reaching for the list then would create a second one).
    QTimer::singleShot(0, this, [this] { build(); });
}

QCoro::Task<> ServersNotifier::build()
{
    QPointer<ServersNotifier> self(this);
    try {
        VpnServerList servers = co_await m_repository.loadCached();
        if (!self)
            co_return;
        if (!servers.isEmpty()) {
            const std::optional<SubscriptionInfo> &fetched = m_repository.lastSubscriptionInfo();
            m_cells.subscriptionInfo.set(fetched ? *fetched : cacheFallbackInfo(servers));
            scheduleSync();
        } else {
            servers = co_await sync();
            if (!self)
                co_return;
        }
        showLoaded(std::move(servers));
    } catch (...) {
        if (self)
            m_state.setError(std::current_exception());
    }
}

QCoro::Task<VpnServerList> ServersNotifier::sync()
{
    QPointer<ServersNotifier> self(this);
    const AppSettings settings = co_await m_settings.future();
    if (!self)
        throw StateError(QStringLiteral("The server list is gone"));

    QString failure;
    try {
        VpnServerList fetched = co_await m_repository.fetchAndCache(settings.subscriptionUrl);
        if (self) {
            m_cells.subscriptionInfo.set(m_repository.lastSubscriptionInfo());
            m_cells.subscriptionSyncError.set(std::nullopt);
        }
        co_return fetched;
    } catch (...) {
        failure = displayTextOf(std::current_exception());
    }
    if (!self)
        throw StateError(QStringLiteral("The server list is gone"));
    m_cells.subscriptionSyncError.set(failure);

    VpnServerList cached = co_await m_repository.loadCached();
    if (self && !cached.isEmpty())
        m_cells.subscriptionInfo.set(cacheFallbackInfo(cached));
    co_return cached;
}

void ServersNotifier::scheduleSync()
{
    QTimer::singleShot(0, this, [this] { backgroundSync(); });
}

QCoro::Task<> ServersNotifier::backgroundSync()
{
    QPointer<ServersNotifier> self(this);
    try {
        const AppSettings settings = co_await m_settings.future();
        if (!self || !settings.autoUpdateSubscription)
            co_return;
        VpnServerList fetched = co_await m_repository.fetchAndCache(settings.subscriptionUrl);
        if (!self)
            co_return;
        publish(std::move(fetched));
        m_cells.subscriptionSyncError.set(std::nullopt);
    } catch (...) {
        if (self)
            m_cells.subscriptionSyncError.set(displayTextOf(std::current_exception()));
    }
}

QCoro::Task<> ServersNotifier::refresh()
{
    QPointer<ServersNotifier> self(this);
    m_state.setLoading();
    try {
        VpnServerList servers = co_await sync();
        if (!self)
            co_return;
        showLoaded(std::move(servers));
    } catch (...) {
        // The previous list stays as the last value; the caller hears of the failure.
        if (self)
            m_state.setError(std::current_exception());
        throw;
    }
}

void ServersNotifier::showLoaded(VpnServerList servers)
{
    scheduleLatencyMeasure(servers);
    m_state.setData(std::move(servers));
}

void ServersNotifier::scheduleLatencyMeasure(VpnServerList servers)
{
    if (servers.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, servers = std::move(servers)] { measureOneByOne(servers); });
}

QCoro::Task<> ServersNotifier::measureOneByOne(VpnServerList servers)
{
    QPointer<ServersNotifier> self(this);
    try {
        for (const VpnServer &server : servers) {
            if (!currentList())
                co_return;
            const VpnServer probed = co_await m_ping.measureServer(server);
            if (!self)
                co_return;
            const VpnServerList landed{probed};
            mergeLatencies(landed);
        }
    } catch (...) {
        // Probes report failures as missing latencies; anything else ends the task quietly.
        if (self)
            qCDebug(lcServers) << "latency probes stopped:" << displayTextOf(std::current_exception());
    }
}

QCoro::Task<> ServersNotifier::measureLatency()
{
    QPointer<ServersNotifier> self(this);
    const VpnServerList servers = currentList().value_or(VpnServerList{});
    if (servers.isEmpty())
        co_return;
    const VpnServerList probed = co_await m_ping.measureAll(servers);
    if (self)
        mergeLatencies(probed);
}

QCoro::Task<std::optional<VpnServer>> ServersNotifier::pickBest()
{
    QPointer<ServersNotifier> self(this);
    co_await measureLatency();
    if (!self)
        co_return std::nullopt;
    const VpnServerList servers = currentList().value_or(VpnServerList{});
    co_return PingService::pickBest(servers);
}

void ServersNotifier::toggleFavorite(const QString &id)
{
    std::optional<VpnServerList> servers = currentList();
    if (!servers)
        return;
    for (VpnServer &server : *servers) {
        if (server.id == id)
            server = server.copyWith({.isFavorite = !server.isFavorite});
    }
    publish(std::move(*servers));
}

std::optional<VpnServerList> ServersNotifier::currentList() const
{
    if (m_state.value())
        return m_state.value();
    if (m_state.status() == AsyncCell<VpnServerList>::Status::error)
        std::rethrow_exception(m_state.error());
    return std::nullopt;
}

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

void ServersNotifier::publish(VpnServerList servers)
{
    m_state.replaceValue(std::move(servers));
}

}  // namespace pelq
