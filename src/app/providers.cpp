/*
 * Builds the services and shared cells of one program run and wires them together. The constructor
 * stores factories in service cells; a factory runs when its accessor is first called, and where
 * it calls other accessors it creates those dependencies first. Asking for the server list thus
 * brings up settings, subscription repository and ping service on the way. The VPN service reports
 * through signals that are copied into value cells. Teardown follows member destruction, in which
 * the VPN service is disconnected before it goes.
 */
#include "app/providers.h"

#include "app/settings_notifier.h"
#include "core/utils/blocking_wait.h"
#include "data/settings/settings_repository.h"
#include "data/vpn/vpn_core_locator.h"
#include "platform/app_paths.h"
#include "platform/secure_store.h"

#include <QPointer>

namespace pelq {
namespace {

// Which servers the list offers depends on the core found; asked once, in the background.
QCoro::Task<> tellTheCore(QPointer<ServersNotifier> notifier, VpnCoreLocator locator)
{
    const std::optional<VpnCoreLocator::Location> found = locator.locate();
    // With no core found, runWith is not called and the notifier keeps the core info it started
    // with.
    if (!found)
        co_return;
    const CoreInfo core = co_await VpnCoreLocator::identify(found->path);
    // The notifier may be destroyed while identify is suspended; the QPointer is null then and the
    // answer is dropped.
    if (notifier)
        notifier->runWith(core);
}

}  // namespace

AppProviders::AppProviders(PlatformServices platform, QObject *parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_settingsRepository([this] { return std::make_unique<SettingsRepository>(*m_platform.preferences); }),
      m_settings([this] { return std::make_unique<SettingsNotifier>(settingsRepositoryProvider()); }),
      m_subscriptionRepository([this] {
          // Without a secure store the cache and the hardware id fail, as the store would.
          std::shared_ptr<SecureStore> store = m_platform.secureStore;
          if (!store)
              store = std::make_shared<UnavailableSecureStore>();
          // An empty lookup address selects the geo service's own default.
          auto geo = m_platform.geoLookupUrl.isEmpty() ? std::make_unique<ServerGeoService>()
                                                       : std::make_unique<ServerGeoService>(m_platform.geoLookupUrl);
          // Taken before the move into the repository empties geo. A QPointer, so it turns null by
          // itself once the service is destroyed.
          m_geoService = geo.get();
          SubscriptionFetchOptions options;
          options.sslConfiguration = m_platform.subscriptionTls;
          options.hardwareIdCopy = m_platform.preferences;
          return std::make_unique<SubscriptionRepository>(std::move(store), std::move(geo), std::move(options));
      }),
      m_pingService([] { return std::make_unique<PingService>(); }),
      m_servers([this] {
          // Evaluating these arguments runs the repository's factory if it has not run yet, so
          // m_geoService is already set when it is tested below.
          auto notifier = std::make_unique<ServersNotifier>(
              settingsProvider(), subscriptionRepositoryProvider(), pingServiceProvider(),
              ServersNotifier::Cells{.subscriptionInfo = m_subscriptionInfo,
                                     .subscriptionSyncError = m_subscriptionSyncError},
              nullptr, m_serversFirstLoad);
          if (m_geoService)
              notifier->followLocationsOf(*m_geoService);
          // Stars outlive a restart and a fetch, as a user expects of favourites.
          if (m_platform.preferences)
              notifier->keepFavoritesIn(m_platform.preferences);
          // A QCoro task starts at once and runs on after its returned object is dropped, so
          // nothing waits for it here. If the core is known before the list has loaded, runWith
          // just stores it for later marking.
          if (m_platform.paths)
              tellTheCore(notifier.get(), VpnCoreLocator(*m_platform.paths));
          return notifier;
      }),
      m_startupService([this] { return std::make_unique<StartupService>(m_platform.launchAtLogin); }),
      m_vpnService(
          [this] {
              VpnConnectionService::Dependencies dependencies;
              dependencies.proxyService = std::make_shared<SystemProxyService>(m_platform.systemProxy);
              dependencies.ipService = m_platform.publicIp;
              dependencies.paths = m_platform.paths;
              dependencies.processes = m_platform.processes;
              auto service = std::make_unique<VpnConnectionService>(std::move(dependencies));
              // The service reports into its cells from its first moment on.
              connect(service.get(), &VpnConnectionService::stateChanged, this,
                      [this](VpnConnectionState state) { m_connectionState.set(state); });
              connect(service.get(), &VpnConnectionService::statsChanged, this,
                      [this](const VpnSessionStats &stats) { m_sessionStats.set(stats); });
              connect(service.get(), &VpnConnectionService::errorOccurred, this,
                      [this](const QString &text) { m_vpnError.set(text); });
              connect(service.get(), &VpnConnectionService::systemProxyChanged, this,
                      [this](const SystemProxyStatus &status) { m_systemProxy.set(status); });
              return service;
          },
          [this](VpnConnectionService &service) {
              // The cells are going away with the container: nothing is reported any more.
              QObject::disconnect(&service, nullptr, this, nullptr);
              // Waits for the disconnect coroutine to finish; otherwise the service would be
              // destroyed with its disconnect still under way.
              blockingWait(service.disconnect());
          })
{
}

AppProviders::~AppProviders() = default;

}  // namespace pelq
