#include "ui/bridge/connection_status.h"

#include "app/providers.h"

namespace pelq {
namespace {

struct StateLook {
    VpnConnectionState state;
    const char *label;
    const char *tone;
};

// The badge mapping; the connect orb reuses the tones with labels of its own.
constexpr StateLook kLooks[] = {
    {VpnConnectionState::disconnected, "Off", "textSecondary"},
    {VpnConnectionState::connecting, "Connecting", "accent"},
    {VpnConnectionState::connected, "Protected", "success"},
    {VpnConnectionState::reconnecting, "Reconnecting", "accent"},
    {VpnConnectionState::error, "Error", "danger"},
};

const StateLook &lookOf(const QString &state)
{
    for (const StateLook &look : kLooks) {
        if (vpnConnectionStateName(look.state) == state)
            return look;
    }
    return kLooks[0];
}

}  // namespace

ConnectionStatus::ConnectionStatus(AppProviders &providers, QObject *parent) : QObject(parent), m_providers(providers)
{
    connect(&m_providers.connectionStateProvider(), &CellNotifier::changed, this, &ConnectionStatus::changed);
}

QString ConnectionStatus::state() const
{
    return vpnConnectionStateName(m_providers.connectionStateProvider().get());
}

bool ConnectionStatus::isActive() const
{
    return isActiveConnectionState(m_providers.connectionStateProvider().get());
}

QString ConnectionStatus::labelFor(const QString &state)
{
    return QString::fromLatin1(lookOf(state).label);
}

QString ConnectionStatus::toneFor(const QString &state)
{
    return QString::fromLatin1(lookOf(state).tone);
}

}  // namespace pelq
