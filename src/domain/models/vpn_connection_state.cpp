#include "domain/models/vpn_connection_state.h"

namespace pelq {

QString vpnConnectionStateName(VpnConnectionState state)
{
    switch (state) {
    case VpnConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case VpnConnectionState::connecting:
        return QStringLiteral("connecting");
    case VpnConnectionState::connected:
        return QStringLiteral("connected");
    case VpnConnectionState::reconnecting:
        return QStringLiteral("reconnecting");
    case VpnConnectionState::error:
        return QStringLiteral("error");
    }
    return {};
}

std::optional<VpnConnectionState> vpnConnectionStateFromName(const QString &name)
{
    for (const VpnConnectionState state : {VpnConnectionState::disconnected, VpnConnectionState::connecting,
                                           VpnConnectionState::connected, VpnConnectionState::reconnecting,
                                           VpnConnectionState::error}) {
        if (vpnConnectionStateName(state) == name)
            return state;
    }
    return std::nullopt;
}

bool isActiveConnectionState(VpnConnectionState state)
{
    return state == VpnConnectionState::connecting || state == VpnConnectionState::connected
           || state == VpnConnectionState::reconnecting;
}

}  // namespace pelq
