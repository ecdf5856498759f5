#pragma once

#include "domain/models/vpn_server.h"

namespace pelq {

// Drops servers that cannot be used (the stub entries panels send to clients they do not
// support, loopback or empty addresses, bad ports) and repeated ids.
class SubscriptionServerFilter {
public:
    // The usable servers, each id once (the first wins), in input order.
    static VpnServerList filter(VpnServerList servers);
};

}  // namespace pelq
