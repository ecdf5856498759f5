#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pelq {

// The subscription's state as the screens show it.
struct SubscriptionInfo {
    bool isActive = false;
    std::optional<QDateTime> expiresAt;  // local time
    int serverCount = 0;
    std::optional<QString> rawUserInfo;

    // Whole days until expiry, truncated toward zero; none without expiry or far outside
    // [-10000, 36500]; a past expiry within range gives 0.
    std::optional<int> daysRemaining(const QDateTime &now = QDateTime::currentDateTime()) const;
    bool isExpiringSoon(const QDateTime &now = QDateTime::currentDateTime()) const;

    SubscriptionInfo copyWith(int newServerCount) const;

    bool operator==(const SubscriptionInfo &) const = default;
};

}  // namespace pelq
