#pragma once

#include "app/cells.h"
#include "domain/models/app_settings.h"

#include <QCoroTask>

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

private:
    QCoro::Task<> build();

    SettingsRepository &m_repository;
    AsyncCell<AppSettings> m_state;
};

}  // namespace pelq
