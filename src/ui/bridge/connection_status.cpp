/*
 * Derives the badge's state, label, tone and notice from two cells, the connection state and the
 * system proxy's, whenever they are read; nothing is cached here. A change in either cell emits
 * the one changed signal, on which QML reads the properties again. Label and tone are looked up by
 * the state's name, so a control that passes a name gets the same answer as the badge.
 */
#include "ui/bridge/connection_status.h"

#include "data/vpn/config/local_inbounds.h"

#include "app/providers.h"

namespace pelq {
namespace {

struct StateLook {
    const char *state;
    const char *label;
    const char *tone;
};

// Shared by state() and the table below, so the name given out is the one looked up.
const char *const kProxyNotSet = "proxyNotSet";

// The badge mapping; the connect orb reuses the tones with labels of its own.
constexpr StateLook kLooks[] = {
    {"disconnected", "Off", "textSecondary"},   {"connecting", "Connecting", "accent"},
    {"connected", "Protected", "success"},      {kProxyNotSet, "Proxy not set", "warning"},
    {"reconnecting", "Reconnecting", "accent"}, {"error", "Error", "danger"},
    {"blocked", "Blocked", "danger"},
};

const StateLook &lookOf(const QString &state)
{
    for (const StateLook &look : kLooks) {
        if (state == QLatin1String(look.state))
            return look;
    }
    // The first row doubles as the fallback, so "disconnected" has to stay on top.
    return kLooks[0];
}

}  // namespace

ConnectionStatus::ConnectionStatus(AppProviders &providers, QObject *parent) : QObject(parent), m_providers(providers)
{
    connect(&m_providers.connectionStateProvider(), &CellNotifier::changed, this, &ConnectionStatus::changed);
    // The proxy can change while the connection stays connected, and that alone turns "connected"
    // into "proxyNotSet" or back.
    connect(&m_providers.systemProxyProvider(), &CellNotifier::changed, this, &ConnectionStatus::changed);
}

QString ConnectionStatus::state() const
{
    const VpnConnectionState state = m_providers.connectionStateProvider().get();
    if (state == VpnConnectionState::connected
        && m_providers.systemProxyProvider().get().state == SystemProxyState::notApplied)
        return QString::fromLatin1(kProxyNotSet);
    return vpnConnectionStateName(state);
}

QString ConnectionStatus::notice() const
{
    const VpnConnectionState state = m_providers.connectionStateProvider().get();
    if (state == VpnConnectionState::blocked)
        return kBlockedNotice;
    const SystemProxyStatus &proxy = m_providers.systemProxyProvider().get();
    // The text names a port, so without one the notice stays empty even though state() still says
    // "proxyNotSet".
    if (state == VpnConnectionState::connected && proxy.state == SystemProxyState::notApplied && proxy.port)
        return manualProxyNotice(*proxy.port);
    return {};
}

QString ConnectionStatus::manualProxyNotice(int port)
{
    const QString kind = local_inbounds::proxyKindName(port);
    return QStringLiteral("Системный прокси не настроен: укажите в программах %1-прокси 127.0.0.1, порт %2")
        .arg(kind)
        .arg(port);
}

bool ConnectionStatus::isActive() const
{
    // Goes by the connection state, not the badge's name, so a connection shown as "proxyNotSet"
    // still counts as active.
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
