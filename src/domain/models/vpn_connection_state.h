#pragma once

#include <QString>

#include <optional>

namespace pelq {

// The order is the order of the screens' state tables. blocked: the tunnel was lost with the
// kill switch on, and the system proxy still points at the local inbound so that programs get
// no direct connection; only the user's disconnect (or quitting) ends it.
enum class VpnConnectionState { disconnected, connecting, connected, reconnecting, error, blocked };

// Whether the session's system proxy is in place: not used (no session, or TUN mode), applied
// and read back, or not applied (programs have to be pointed at the local inbound by hand).
enum class SystemProxyState { notUsed, applied, notApplied };

struct SystemProxyStatus {
    SystemProxyState state = SystemProxyState::notUsed;
    // The local inbound the proxy points at, or is to be pointed at by hand.
    std::optional<int> port;
    // Why it was not applied, in a line; empty otherwise.
    QString detail;

    bool operator==(const SystemProxyStatus &) const = default;
};

QString vpnConnectionStateName(VpnConnectionState state);
// The state of a name; none for an unknown name.
std::optional<VpnConnectionState> vpnConnectionStateFromName(const QString &name);
// Connecting, connected or reconnecting: the connect button disconnects.
bool isActiveConnectionState(VpnConnectionState state);

}  // namespace pelq
