#pragma once

#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include "core/utils/app_error.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace pelq {

// A fetch whose caller no longer wanted its result when it was ready: nothing was committed.
class FetchSuperseded : public AppError {
public:
    FetchSuperseded() : AppError(QStringLiteral("Cancelled"), QStringLiteral("a newer update replaced this one")) {}
};

// What the live server list needs from the subscription: fresh servers from the panel, the
// cached ones, and the state the last successful fetch reported.
class SubscriptionSource {
public:
    virtual ~SubscriptionSource() = default;

    using StillWanted = std::function<bool()>;

    // The subscription's servers, never empty, also written to the cache (when that fails, the
    // list is still given and lastSaveFailure() says so); fails with the fetch's error.
    // stillWanted is asked once the list is ready: when it says no, neither the subscription
    // state nor the cache changes and the fetch fails with FetchSuperseded.
    virtual QCoro::Task<VpnServerList> fetchAndCache(QString url, StillWanted stillWanted = {}) = 0;
    // The usable cached servers; empty when there is no cache. Fails only when the store does.
    virtual QCoro::Task<VpnServerList> loadCached() = 0;
    // Set by every successful fetch, kept by a failed one; none before the first success.
    virtual const std::optional<SubscriptionInfo> &lastSubscriptionInfo() const = 0;
    // Why the last successful fetch's list is not in the cache, in the user's words; none
    // when it was cached.
    virtual const std::optional<QString> &lastSaveFailure() const = 0;
};

}  // namespace pelq
