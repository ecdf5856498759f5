#pragma once

#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <QCoroTask>

#include <optional>

namespace pelq {

// What the live server list needs from the subscription: fresh servers from the panel, the
// cached ones, and the state the last successful fetch reported.
class SubscriptionSource {
public:
    virtual ~SubscriptionSource() = default;

    // The subscription's servers, never empty, also written to the cache; fails with the
    // fetch's error.
    virtual QCoro::Task<VpnServerList> fetchAndCache(QString url) = 0;
    // The usable cached servers; empty when there is no cache. Fails only when the store does.
    virtual QCoro::Task<VpnServerList> loadCached() = 0;
    // Set by every successful fetch, kept by a failed one; none before the first success.
    virtual const std::optional<SubscriptionInfo> &lastSubscriptionInfo() const = 0;
};

}  // namespace pelq
