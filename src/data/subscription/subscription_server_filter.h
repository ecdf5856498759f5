#pragma once

#include "domain/models/vpn_server.h"

namespace pelq {

// Drops servers that cannot be used (the stub entries panels send to clients they do not
// support, loopback or empty addresses, bad ports) and repeated ids.
class SubscriptionServerFilter {
public:
    // The usable servers, each id once (the first wins), in input order.
    static VpnServerList filter(VpnServerList servers);
    // The same in place, for a caller that needs what came in when none of it is usable: the
    // list is then left as it was, and the answer is false.
    static bool filterInPlace(VpnServerList &servers);
};

}  // namespace pelq
