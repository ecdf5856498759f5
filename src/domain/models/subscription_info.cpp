/*
 * Works out how many whole days a subscription has left and whether fewer than three remain.
 */
#include "domain/models/subscription_info.h"

namespace pelq {

std::optional<int> SubscriptionInfo::daysRemaining(const QDateTime &now) const
{
    if (!expiresAt)
        return std::nullopt;
    constexpr qint64 kMsPerDay = 86'400'000;
    // Integer division drops the part day: 2 days 23 hours gives 2, and 23 hours gives 0.
    const qint64 days = now.msecsTo(*expiresAt) / kMsPerDay;
    if (days < -10000 || days > 36500)
        return std::nullopt;
    return days < 0 ? 0 : static_cast<int>(days);
}

bool SubscriptionInfo::isExpiringSoon(const QDateTime &now) const
{
    const auto days = daysRemaining(now);
    // Days 0, 1 and 2 count as soon; without a day count the answer is false.
    return days && *days >= 0 && *days < 3;
}

SubscriptionInfo SubscriptionInfo::copyWith(int newServerCount) const
{
    SubscriptionInfo copy = *this;
    copy.serverCount = newServerCount;
    return copy;
}

}  // namespace pelq
