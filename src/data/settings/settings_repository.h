#pragma once

#include "domain/models/app_settings.h"

#include <QCoroTask>

namespace pelq {

class PreferenceStore;

// Stores the settings as one compact JSON text in the preference store.
class SettingsRepository {
public:
    static inline const QString storageKey = QStringLiteral("pelq_settings_v1");

    explicit SettingsRepository(PreferenceStore &store) : m_store(store) {}

    // The defaults when nothing is stored (nothing is written then). Malformed text, a
    // non-object or a wrongly typed key fails, and the stored text stays as it was. The
    // retired subscription address is cleared and the cleared record written back.
    QCoro::Task<AppSettings> load();
    // Completes once the store has accepted the value; a refusal throws StoreError.
    QCoro::Task<> save(AppSettings settings);

private:
    PreferenceStore &m_store;
};

}  // namespace pelq
