#pragma once

#include "domain/models/app_settings.h"

#include <QCoroTask>

#include <optional>

namespace pelq {

class PreferenceStore;

// Stores the settings as one compact JSON text in the preference store.
class SettingsRepository {
public:
    static inline const QString storageKey = QStringLiteral("pelq_settings_v1");
    // What the user is told after a load found the settings damaged.
    static inline const QString kDamagedNotice =
        QStringLiteral("Настройки повреждены и сброшены; прежний файл сохранён рядом");
    // The same when the damaged data could not be kept aside (a full disk): it is left as it is.
    static inline const QString kDamagedUnkeptNotice =
        QStringLiteral("Настройки повреждены и сброшены; прежний файл оставлен без изменений");

    explicit SettingsRepository(PreferenceStore &store) : m_store(store) {}

    // The defaults when nothing is stored (nothing is written then). Stored settings that
    // cannot be read (malformed text, a non-object, a wrongly typed key, a preferences file
    // that does not read at all) are damaged: the defaults are stored in their place, the
    // damaged data is kept beside the store and damageNotice() says so. The retired
    // subscription address is cleared and the cleared record written back. A store that
    // refuses the read fails the load.
    QCoro::Task<AppSettings> load();
    // Completes once the store has accepted the value; a refusal throws.
    QCoro::Task<> save(AppSettings settings);

    // What the last load has to tell the user; none when the settings read as stored.
    const std::optional<QString> &damageNotice() const { return m_damageNotice; }

private:
    AppSettings resetDamaged(const QString &what);

    PreferenceStore &m_store;
    std::optional<QString> m_damageNotice;
    // Damaged data that could not be kept aside yet: the next save keeps it aside first.
    bool m_damagedDataUnkept = false;
};

}  // namespace pelq
