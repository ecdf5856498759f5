#pragma once

#include "core/utils/json.h"
#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <optional>

namespace pelqctl {

// {"servers": [each server's stored JSON form], "info": {...} or null}: what parse, fetch
// and cache print.
pelq::Json subscriptionJson(const pelq::VpnServerList &servers, const std::optional<pelq::SubscriptionInfo> &info);

}  // namespace pelqctl
