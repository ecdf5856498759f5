#include "data/settings/settings_repository.h"

#include "build_config.h"
#include "core/utils/app_error.h"
#include "platform/preference_store.h"

namespace pelq {

QCoro::Task<AppSettings> SettingsRepository::load()
{
    const std::optional<QString> stored = m_store.readText(storageKey);
    if (!stored)
        co_return AppSettings{};
    const Json object = json::parse(*stored);
    if (!object.is_object())
        throw TypeError(QStringLiteral("stored settings are not a JSON object"));
    AppSettings settings = AppSettings::fromJson(object);
    if (settings.subscriptionUrl == build::retiredSubscriptionUrl()) {
        settings = settings.copyWith({.subscriptionUrl = QString()});
        co_await save(settings);
    }
    co_return settings;
}

QCoro::Task<> SettingsRepository::save(AppSettings settings)
{
    m_store.writeText(storageKey, json::compact(settings.toJson()));
    co_return;
}

}  // namespace pelq
