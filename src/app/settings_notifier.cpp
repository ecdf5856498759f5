/*
 * Loads the settings into the cell and runs changes one at a time. An update waits for its turn,
 * then for the loaded record, runs the optional step and saves a copy with the changed fields; the
 * cell is set only after the repository has saved.
 */
#include "app/settings_notifier.h"

#include "core/utils/app_error.h"
#include "data/settings/settings_repository.h"

#include <QPointer>

namespace pelq {

SettingsNotifier::SettingsNotifier(SettingsRepository &repository, QObject *parent)
    : QObject(parent),
      m_repository(repository)
{
    build();
}

QCoro::Task<> SettingsNotifier::build()
{
    QPointer<SettingsNotifier> self(this);
    try {
        AppSettings settings = co_await m_repository.load();
        if (self)
            m_state.setData(std::move(settings));
    } catch (...) {
        if (self)
            m_state.setError(std::current_exception());
    }
}

QCoro::Task<> SettingsNotifier::saveSettings(AppSettings settings)
{
    QPointer<SettingsNotifier> self(this);
    co_await m_repository.save(settings);
    if (self)
        m_state.setData(std::move(settings));
}

QCoro::Task<AppSettings> SettingsNotifier::update(AppSettings::Changes changes, BeforeSave beforeSave)
{
    QPointer<SettingsNotifier> self(this);
    // Held until the save ends, so the next change reads the record this one stored; reading it
    // earlier would lose one of two quick changes.
    const AsyncMutex::Guard turn = co_await m_changes.lock();
    if (!self)
        throw StateError(QStringLiteral("settings are gone"));
    const AppSettings current = co_await future();
    if (beforeSave)
        co_await beforeSave();
    if (!self)
        throw StateError(QStringLiteral("settings are gone"));
    AppSettings updated = current.copyWith(changes);
    co_await saveSettings(updated);
    co_return updated;
}

}  // namespace pelq
