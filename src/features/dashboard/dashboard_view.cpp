/*
 * Keeps a snapshot of the program's connection state for the dashboard and turns it into the texts
 * shown there. The constructor subscribes to the provider cells and reads them once; after that
 * takeState and takeServers refresh the members and signal the change. The getters work from those
 * members and not from the providers, so they answer as of the last refresh. Errors take another
 * path: they are not kept here but passed on by signal, and only while the dashboard is shown.
 */
#include "features/dashboard/dashboard_view.h"

#include "app/providers.h"
#include "core/utils/formatters.h"

namespace pelq {
namespace {

QVariantMap metric(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label.toUpper()}, {QStringLiteral("value"), value}};
}

}  // namespace

// Uses the system clock; the other constructor accepts any clock, which then decides the time
// behind the Session metric.
DashboardView::DashboardView(AppProviders &providers, QObject *parent)
    : DashboardView(
        providers, [] { return QDateTime::currentDateTime(); }, parent)
{
}

DashboardView::DashboardView(AppProviders &providers, Clock clock, QObject *parent)
    : QObject(parent),
      m_providers(providers),
      m_clock(std::move(clock))
{
    // Three cells share takeState, which reads all three again, so it does not matter which one
    // changed. Passing this as the receiver lets Qt drop the connections when the view is
    // destroyed.
    connect(&providers.connectionStateProvider(), &CellNotifier::changed, this, &DashboardView::takeState);
    connect(&providers.sessionStatsProvider(), &CellNotifier::changed, this, &DashboardView::takeState);
    connect(&providers.selectedServerProvider(), &CellNotifier::changed, this, &DashboardView::takeState);
    connect(&providers.serversProvider().state(), &CellNotifier::changed, this, &DashboardView::takeServers);
    connect(&providers.vpnErrorProvider(), &CellNotifier::changed, this, &DashboardView::takeError);
    // Connecting to a signal does not deliver the present values, so they are read once here;
    // otherwise the getters would answer from initial values until something changed.
    m_state = providers.connectionStateProvider().get();
    m_stats = providers.sessionStatsProvider().get();
    m_chosen = providers.selectedServerProvider().get();
    const AsyncCell<VpnServerList> &list = providers.serversProvider().state();
    if (list.status() == AsyncCell<VpnServerList>::Status::data && list.value())
        m_servers = *list.value();
}

void DashboardView::takeState()
{
    m_state = m_providers.connectionStateProvider().get();
    m_stats = m_providers.sessionStatsProvider().get();
    m_chosen = m_providers.selectedServerProvider().get();
    emit changed();
}

void DashboardView::takeServers()
{
    // A list that is loading or failed counts as no servers.
    const AsyncCell<VpnServerList> &list = m_providers.serversProvider().state();
    VpnServerList servers;
    if (list.status() == AsyncCell<VpnServerList>::Status::data && list.value())
        servers = *list.value();
    // The comparison covers every field of each server, so a new latency alone counts as a change,
    // while an equal list signals nothing.
    if (servers == m_servers)
        return;
    // Stored before either signal, so that a slot reading back already finds the new list.
    m_servers = std::move(servers);
    emit serversChanged();
    emit changed();
}

void DashboardView::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
}

void DashboardView::takeError()
{
    // While the dashboard is hidden an error is neither passed on nor cleared, and stays in its
    // cell.
    if (!m_shown)
        return;
    // Held as a copy, so the text stays valid while slots run, even if one of them changes the
    // cell.
    const std::optional<QString> error = m_providers.vpnErrorProvider().get();
    if (!error)
        return;
    emit errorShown(*error);
    // Shown once; the cell goes back to none (which calls back here and stops above).
    m_providers.vpnErrorProvider().set(std::nullopt);
}

QString DashboardView::orbLabel() const
{
    switch (m_state) {
    case VpnConnectionState::disconnected:
        return QStringLiteral("TAP TO CONNECT");
    case VpnConnectionState::connecting:
        return QStringLiteral("CONNECTING");
    case VpnConnectionState::connected:
        return QStringLiteral("CONNECTED");
    case VpnConnectionState::reconnecting:
        return QStringLiteral("RECONNECTING");
    case VpnConnectionState::error:
        return QStringLiteral("ERROR");
    case VpnConnectionState::blocked:
        return QStringLiteral("TAP TO RECONNECT");
    }
    // Reached only when m_state holds none of the named values. Without a default case, a compiler
    // can warn about a new state that has no label.
    return {};
}

QString DashboardView::orbIcon() const
{
    return m_state == VpnConnectionState::connected ? QStringLiteral("lock_outline")
                                                    : QStringLiteral("power_settings_new");
}

QString DashboardView::orbTone() const
{
    switch (m_state) {
    case VpnConnectionState::connected:
        return QStringLiteral("success");
    case VpnConnectionState::connecting:
    case VpnConnectionState::reconnecting:
        return QStringLiteral("accent");
    case VpnConnectionState::error:
    case VpnConnectionState::blocked:
        return QStringLiteral("danger");
    case VpnConnectionState::disconnected:
        // Falls to the neutral tone after the switch.
        break;
    }
    return QStringLiteral("textSecondary");
}

QString DashboardView::cardFlagCode() const
{
    if (!m_chosen)
        return {};
    const QString &code = m_chosen->countryCode;
    // Only a two-character code other than the "xx" placeholder gives a flag: "de" becomes "DE",
    // while "XX" and "deu" give an empty string.
    return code.size() == 2 && code.toLower() != QStringLiteral("xx") ? code.toUpper() : QString();
}

QVariantList DashboardView::metrics() const
{
    // Connected gets four metrics about the running session; the other states get three about the
    // chosen server and the status.
    if (m_state == VpnConnectionState::connected) {
        QString country = QStringLiteral("—");
        // The country recorded for the session wins over the chosen server's, whose name wins over
        // its code. With no session country and no server the dash stays.
        if (m_stats.country)
            country = *m_stats.country;
        else if (m_chosen && m_chosen->countryName)
            country = *m_chosen->countryName;
        else if (m_chosen)
            country = m_chosen->countryCode.toUpper();
        // The clock is read at each call, so the session time moves on whenever the metrics are
        // asked for again, even if m_stats has not changed.
        return {metric(QStringLiteral("Country"), country),
                metric(QStringLiteral("Session"), Formatters::duration(m_stats.sessionDuration(m_clock()))),
                metric(QStringLiteral("Download"), Formatters::speed(m_stats.downloadSpeed)),
                metric(QStringLiteral("Upload"), Formatters::speed(m_stats.uploadSpeed))};
    }
    QString status;
    switch (m_state) {
    case VpnConnectionState::connecting:
        status = QStringLiteral("Connecting");
        break;
    case VpnConnectionState::reconnecting:
        status = QStringLiteral("Reconnecting");
        break;
    case VpnConnectionState::error:
        status = QStringLiteral("Error");
        break;
    case VpnConnectionState::blocked:
        status = QStringLiteral("Blocked");
        break;
    // Only disconnected is left for this case, as connected has already returned above.
    default:
        status = QStringLiteral("Disconnected");
        break;
    }
    // Location and protocol describe the chosen server, so they are filled in before there is a
    // tunnel; without a choice, placeholders stand in for them.
    return {metric(QStringLiteral("Location"), m_chosen ? m_chosen->displayLocation() : QStringLiteral("Не выбрано")),
            metric(QStringLiteral("Protocol"), m_chosen ? m_chosen->protocol : QStringLiteral("—")),
            metric(QStringLiteral("Status"), status)};
}

}  // namespace pelq
