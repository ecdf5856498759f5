/*
 * Copies the subscription info and the sync error into display fields and announces them with one
 * signal. Both cells lead to the same full rebuild, so the fields are always derived together. A
 * refresh only starts the server list's fetch and reads no result itself.
 */
#include "features/subscription/subscription_view.h"

#include "app/providers.h"
#include "core/utils/formatters.h"

#include <QCoroTask>
#include <QPointer>

namespace pelq {

SubscriptionView::SubscriptionView(AppProviders &providers, QObject *parent)
    : SubscriptionView(
        providers, [] { return QDateTime::currentDateTime(); }, parent)
{
}

SubscriptionView::SubscriptionView(AppProviders &providers, Clock clock, QObject *parent)
    : QObject(parent),
      m_providers(providers),
      m_clock(std::move(clock))
{
    providers.subscriptionInfoProvider().listen(this, [this](const auto &) { rebuild(); });
    providers.subscriptionSyncErrorProvider().listen(this, [this](const auto &) { rebuild(); });
    rebuild();
}

QString SubscriptionView::statusText() const
{
    return m_active ? QStringLiteral("Активна") : QStringLiteral("Неактивна");
}

void SubscriptionView::rebuild()
{
    const std::optional<SubscriptionInfo> &info = m_providers.subscriptionInfoProvider().get();
    // Read once, so the days left and the expiring-soon flag refer to the same moment. They are
    // not recomputed as time passes, only at the next cell change.
    const QDateTime now = m_clock();
    m_active = info && info->isActive;
    // Missing info and an unknown number of days both become 0, which hides the days text.
    m_days = info ? info->daysRemaining(now).value_or(0) : 0;
    m_expiry = info && info->expiresAt ? Formatters::russianDate(*info->expiresAt) : QStringLiteral("—");
    m_serverCount = info ? info->serverCount : 0;
    m_expiringSoon = info && info->isExpiringSoon(now);
    m_syncError = m_providers.subscriptionSyncErrorProvider().get().value_or(QString());
    emit changed();
}

void SubscriptionView::refresh()
{
    // Failures reach the sync-error cell; nothing waits here.
    [](QPointer<SubscriptionView> self) -> QCoro::Task<> {
        // Nobody awaits this task, so an exception has no receiver and is dropped here.
        try {
            co_await self->m_providers.serversProvider().refresh();
        } catch (...) {
        }
    }(QPointer<SubscriptionView>(this));
}

}  // namespace pelq
