#include "app/providers.h"

#include "app/settings_notifier.h"
#include "data/settings/settings_repository.h"

namespace pelq {

AppProviders::AppProviders(PlatformServices platform, QObject *parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_settingsRepository([this] { return std::make_unique<SettingsRepository>(*m_platform.preferences); }),
      m_settings([this] { return std::make_unique<SettingsNotifier>(settingsRepositoryProvider()); })
{
}

AppProviders::~AppProviders() = default;

}  // namespace pelq
