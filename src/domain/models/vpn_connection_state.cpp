/*
 * Maps connection states to names and back through one table, so a name made here reads back as
 * the same state, and tells which states count as a running or starting session.
 */
#include "domain/models/vpn_connection_state.h"

#include "core/utils/enum_names.h"

namespace pelq {
namespace {

constexpr EnumNames kStateNames(std::array{
    std::pair{VpnConnectionState::disconnected, "disconnected"},
    std::pair{VpnConnectionState::connecting, "connecting"},
    std::pair{VpnConnectionState::connected, "connected"},
    std::pair{VpnConnectionState::reconnecting, "reconnecting"},
    std::pair{VpnConnectionState::error, "error"},
    std::pair{VpnConnectionState::blocked, "blocked"},
});

}  // namespace

QString vpnConnectionStateName(VpnConnectionState state)
{
    return kStateNames.nameOf(state);
}

std::optional<VpnConnectionState> vpnConnectionStateFromName(const QString &name)
{
    return kStateNames.named(name);
}

bool isActiveConnectionState(VpnConnectionState state)
{
    // blocked is left out even though the system proxy is still set in it: the tunnel is gone, and
    // the dashboard offers a reconnect there.
    return state == VpnConnectionState::connecting || state == VpnConnectionState::connected
           || state == VpnConnectionState::reconnecting;
}

}  // namespace pelq
