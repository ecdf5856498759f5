#include "platform/settings_preference_store.h"

#include "core/utils/app_error.h"

namespace pelq {

SettingsPreferenceStore::SettingsPreferenceStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("pelq"), QStringLiteral("pelq"))
{
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
}

std::optional<QString> SettingsPreferenceStore::readText(const QString &key)
{
    m_settings.sync();
    const QVariant value = m_settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SettingsPreferenceStore::writeText(const QString &key, const QString &value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw StoreError(QStringLiteral("preferences could not be written to %1").arg(m_settings.fileName()));
}

}  // namespace pelq
