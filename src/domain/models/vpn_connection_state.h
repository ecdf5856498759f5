#pragma once

#include <QString>

namespace pelq {

// The order is the order of the screens' state tables.
enum class VpnConnectionState { disconnected, connecting, connected, reconnecting, error };

QString vpnConnectionStateName(VpnConnectionState state);

}  // namespace pelq
