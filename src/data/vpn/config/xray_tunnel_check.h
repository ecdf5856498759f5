#pragma once

#include "core/utils/json.h"

namespace pelq {

// The configuration the core will run must tunnel what the client hands it: every inbound
// the user's traffic enters by (socks, http, mixed, tun) has to reach a proxy outbound, by the
// first routing rule that takes all of its traffic, else by the first outbound. A profile that
// sends it out directly ("freedom") would leave the user unprotected while the window says
// otherwise. Throws StateError with a message for the user; rules that take only part of the
// traffic (by domain, address or port) may send it elsewhere, as split routing does.
void requireTunnelled(const Json &config);

// Whether an inbound of this protocol (in lower case) takes the user's traffic.
bool carriesUserTraffic(const QString &protocol);

}  // namespace pelq
