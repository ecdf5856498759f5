#pragma once

#include "app/cells.h"
#include "domain/models/app_settings.h"

#include "core/utils/async_primitives.h"

#include <QCoroTask>

#include <functional>

namespace pelq {

class SettingsRepository;

// Holds the settings cell: loads once, then every change goes through saveSettings.
class SettingsNotifier : public QObject {
    Q_OBJECT
public:
    // Starts loading at once; the cell stays loading until the load ends.
    explicit SettingsNotifier(SettingsRepository &repository, QObject *parent = nullptr);

    AsyncCell<AppSettings> &state() { return m_state; }
    QCoro::Task<AppSettings> future() { return m_state.future(); }

    // Saves first, then publishes; a failed save throws to the caller and keeps the old value.
    QCoro::Task<> saveSettings(AppSettings settings);

    // A step run inside the change's turn, before the save; when it throws nothing is saved.
    using BeforeSave = std::function<QCoro::Task<>()>;
    // One change of a few fields, applied to the newest value (not to what a screen showed
    // when the user acted), so quick successive changes of different fields all land. Changes
    // take turns in the order they were asked for; returns the stored record.
    QCoro::Task<AppSettings> update(AppSettings::Changes changes, BeforeSave beforeSave = {});

private:
    QCoro::Task<> build();

    SettingsRepository &m_repository;
    AsyncCell<AppSettings> m_state;
    AsyncMutex m_changes;
};

}  // namespace pelq
