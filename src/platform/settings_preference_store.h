#pragma once

#include "platform/preference_store.h"

#include <QSettings>

namespace pelq {

// Preferences in the per-user configuration location (an INI file on Linux, the
// registry's HKCU on Windows), through QSettings.
class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore();
    // A store in one file, for tools and tests.
    explicit SettingsPreferenceStore(const QString &filePath);

    std::optional<QString> readText(const QString &key) override;
    void writeText(const QString &key, const QString &value) override;

    QString location() const { return m_settings.fileName(); }

private:
    QSettings m_settings;
};

}  // namespace pelq
