#include "app/settings_notifier.h"

#include "data/settings/settings_repository.h"

#include <QPointer>

namespace pelq {

SettingsNotifier::SettingsNotifier(SettingsRepository &repository, QObject *parent)
    : QObject(parent), m_repository(repository)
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

}  // namespace pelq
