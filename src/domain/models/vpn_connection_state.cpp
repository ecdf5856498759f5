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

}  // namespace pelq
