#include "app/providers.h"

#include "app/settings_notifier.h"
#include "core/utils/blocking_wait.h"
#include "data/settings/settings_repository.h"

namespace pelq {

AppProviders::AppProviders(PlatformServices platform, QObject *parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_settingsRepository([this] { return std::make_unique<SettingsRepository>(*m_platform.preferences); }),
      m_settings([this] { return std::make_unique<SettingsNotifier>(settingsRepositoryProvider()); }),
      m_startupService([this] { return std::make_unique<StartupService>(m_platform.launchAtLogin); }),
      m_vpnService(
          [this] {
              VpnConnectionService::Dependencies dependencies;
              dependencies.proxyService = std::make_shared<SystemProxyService>(m_platform.systemProxy);
              dependencies.paths = m_platform.paths;
              dependencies.processes = m_platform.processes;
              return std::make_unique<VpnConnectionService>(std::move(dependencies));
          },
          [](VpnConnectionService &service) {
              // The cells are going away with the container: nothing is reported any more.
              service.onStateChanged = nullptr;
              service.onStatsChanged = nullptr;
              service.onError = nullptr;
              blockingWait(service.disconnect());
          })
{
}

AppProviders::~AppProviders() = default;

}  // namespace pelq
