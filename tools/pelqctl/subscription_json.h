#pragma once

#include "core/utils/json.h"
#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <optional>

namespace pelqctl {

// {"isActive", "expiresAt" (UTC, ISO 8601 with "Z", or null), "serverCount", "rawUserInfo"}, or null.
pelq::Json subscriptionInfoJson(const std::optional<pelq::SubscriptionInfo> &info);

// {"servers": [each server's stored JSON form], "info": {...} or null}: what parse, fetch
// and cache print.
pelq::Json subscriptionJson(const pelq::VpnServerList &servers, const std::optional<pelq::SubscriptionInfo> &info);

}  // namespace pelqctl
