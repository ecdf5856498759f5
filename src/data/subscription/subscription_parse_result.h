#pragma once

#include "data/subscription/panel_refusal.h"
#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <optional>

namespace pelq {

// The servers of one subscription body and the subscription's state from its headers.
struct SubscriptionParseResult {
    VpnServerList servers;
    std::optional<SubscriptionInfo> info;
    // Set when the body gave no usable server and the panel said why.
    std::optional<PanelRefusal> refusal;

    // No servers, no info, no refusal.
    static const SubscriptionParseResult &empty()
    {
        static const SubscriptionParseResult kEmpty;
        return kEmpty;
    }

    bool operator==(const SubscriptionParseResult &) const = default;
};

}  // namespace pelq
