#pragma once

#include <QString>

#include <optional>

namespace pelq {

// The order is the order of the screens' state tables.
enum class VpnConnectionState { disconnected, connecting, connected, reconnecting, error };

QString vpnConnectionStateName(VpnConnectionState state);
// The state of a name; none for an unknown name.
std::optional<VpnConnectionState> vpnConnectionStateFromName(const QString &name);
// Connecting, connected or reconnecting: the connect button disconnects.
bool isActiveConnectionState(VpnConnectionState state);

}  // namespace pelq
