#pragma once

#include "app/cells.h"
#include "app/servers_notifier.h"
#include "app/settings_notifier.h"
#include "data/servers/ping_service.h"
#include "data/settings/settings_repository.h"
#include "data/subscription/subscription_repository.h"
#include "data/system/startup_service.h"
#include "data/vpn/vpn_connection_service.h"
#include "domain/models/subscription_info.h"
#include "domain/models/vpn_connection_state.h"
#include "domain/models/vpn_server.h"
#include "domain/models/vpn_session_stats.h"
#include "platform/platform_services.h"

#include <QObject>
#include <QPointer>

namespace pelq {

// The state container: every shared value and long-lived service of one program run.
// Cells are created on first use and live as long as the container; all of them are read
// and written on the event loop only.
class AppProviders : public QObject {
    Q_OBJECT
public:
    explicit AppProviders(PlatformServices platform, QObject *parent = nullptr);
    ~AppProviders() override;

    const PlatformServices &platform() const { return m_platform; }

    SettingsRepository &settingsRepositoryProvider() { return m_settingsRepository.get(); }
    SettingsNotifier &settingsProvider() { return m_settings.get(); }
    SubscriptionRepository &subscriptionRepositoryProvider() { return m_subscriptionRepository.get(); }
    PingService &pingServiceProvider() { return m_pingService.get(); }
    // The live server list; its state holder starts loading at the first call, or at its
    // start() once holdServerListUntilStarted was called before that.
    ServersNotifier &serversProvider() { return m_servers.get(); }
    void holdServerListUntilStarted() { m_serversFirstLoad = ServersNotifier::FirstLoad::atStart; }
    VpnConnectionService &vpnServiceProvider() { return m_vpnService.get(); }
    bool vpnServiceCreated() const { return m_vpnService.isCreated(); }
    StartupService &startupServiceProvider() { return m_startupService.get(); }

    ValueCell<std::optional<SubscriptionInfo>> &subscriptionInfoProvider() { return m_subscriptionInfo; }
    ValueCell<std::optional<QString>> &subscriptionSyncErrorProvider() { return m_subscriptionSyncError; }
    ValueCell<VpnConnectionState> &connectionStateProvider() { return m_connectionState; }
    ValueCell<VpnSessionStats> &sessionStatsProvider() { return m_sessionStats; }
    ValueCell<SystemProxyStatus> &systemProxyProvider() { return m_systemProxy; }
    ValueCell<std::optional<QString>> &vpnErrorProvider() { return m_vpnError; }
    ValueCell<std::optional<VpnServer>> &selectedServerProvider() { return m_selectedServer; }
    // Most recently connected first, at most eight; written only by rememberRecentServer.
    ValueCell<VpnServerList> &recentServersProvider() { return m_recentServers; }

private:
    PlatformServices m_platform;

    ValueCell<std::optional<SubscriptionInfo>> m_subscriptionInfo;
    ValueCell<std::optional<QString>> m_subscriptionSyncError;
    ValueCell<VpnConnectionState> m_connectionState{VpnConnectionState::disconnected};
    ValueCell<VpnSessionStats> m_sessionStats;
    ValueCell<SystemProxyStatus> m_systemProxy;
    ValueCell<std::optional<QString>> m_vpnError;
    ValueCell<std::optional<VpnServer>> m_selectedServer;
    ValueCell<VpnServerList> m_recentServers;

    ServersNotifier::FirstLoad m_serversFirstLoad = ServersNotifier::FirstLoad::nextTurn;
    // The repository's lookup service, whose landings the server list follows.
    QPointer<ServerGeoService> m_geoService;

    // Declared in dependency order: members are destroyed, and so disposed, in reverse.
    ServiceCell<SettingsRepository> m_settingsRepository;
    ServiceCell<SettingsNotifier> m_settings;
    ServiceCell<SubscriptionRepository> m_subscriptionRepository;
    ServiceCell<PingService> m_pingService;
    ServiceCell<ServersNotifier> m_servers;
    ServiceCell<StartupService> m_startupService;
    // Last, so it is disposed first: its disposal disconnects, switching the system proxy off
    // and stopping the core while everything else still exists.
    ServiceCell<VpnConnectionService> m_vpnService;
};

}  // namespace pelq
