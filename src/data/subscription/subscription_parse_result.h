#pragma once

#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <QHash>
#include <QString>
#include <optional>

namespace pelq {

// Response headers as the subscription readers take them: names in lower case, the values
// of a repeated header joined with ",".
using HeaderMap = QHash<QString, QString>;

// The servers of one subscription body and the subscription's state from its headers.
struct SubscriptionParseResult {
    VpnServerList servers;
    std::optional<SubscriptionInfo> info;

    // No servers, no info: what an empty body gives.
    static const SubscriptionParseResult &empty()
    {
        static const SubscriptionParseResult kEmpty;
        return kEmpty;
    }

    bool operator==(const SubscriptionParseResult &) const = default;
};

}  // namespace pelq
