#pragma once

#include "domain/models/vpn_connection_state.h"
#include "domain/models/vpn_server.h"
#include "domain/models/vpn_session_stats.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

namespace pelq {

class AppProviders;

// The dashboard's texts and inputs, rebuilt from the state, statistics, chosen-server and
// server-list cells whenever one of them changes. While the screen says it is shown, every
// new connection error is handed out once (errorShown) and the error cell is cleared.
class DashboardView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(int serverCount READ serverCount NOTIFY changed)
    Q_PROPERTY(QString locationsText READ locationsText NOTIFY changed)
    // For the planet: a pelq::VpnServerList and a pelq::VpnServer (nothing when none).
    Q_PROPERTY(QVariant servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(QVariant chosenServer READ chosenServer NOTIFY changed)
    // The connect orb.
    Q_PROPERTY(QString orbLabel READ orbLabel NOTIFY changed)
    Q_PROPERTY(QString orbIcon READ orbIcon NOTIFY changed)
    Q_PROPERTY(QString orbTone READ orbTone NOTIFY changed)
    // The chosen server's card; flagCode is empty when the globe icon stands in for a flag.
    Q_PROPERTY(bool hasServer READ hasServer NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString cardSubtitle READ cardSubtitle NOTIFY changed)
    Q_PROPERTY(QString cardFlagCode READ cardFlagCode NOTIFY changed)
    // The strip of figures: maps with "label" (upper case) and "value".
    Q_PROPERTY(QVariantList metrics READ metrics NOTIFY changed)
    // The kill switch holds the traffic: the orb reconnects, disconnect() releases it.
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
    // Set by the screen while it is shown; only then are errors handed out.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    using Clock = std::function<QDateTime()>;
    static inline const QString kNoServerTitle = QStringLiteral("Сервер не выбран");
    static inline const QString kNoServerSubtitle = QStringLiteral("Выберите локацию на странице Servers");

    explicit DashboardView(AppProviders &providers, QObject *parent = nullptr);
    DashboardView(AppProviders &providers, Clock clock, QObject *parent = nullptr);

    QString state() const { return vpnConnectionStateName(m_state); }
    bool active() const { return isActiveConnectionState(m_state); }
    int serverCount() const { return int(m_servers.size()); }
    QString locationsText() const { return QString::number(serverCount()) + QStringLiteral(" locations"); }
    QVariant servers() const { return QVariant::fromValue(m_servers); }
    QVariant chosenServer() const { return m_chosen ? QVariant::fromValue(*m_chosen) : QVariant(); }
    QString orbLabel() const;
    QString orbIcon() const;
    QString orbTone() const;
    bool hasServer() const { return m_chosen.has_value(); }
    QString cardTitle() const { return m_chosen ? m_chosen->name : kNoServerTitle; }
    QString cardSubtitle() const { return m_chosen ? m_chosen->displayLocation() : kNoServerSubtitle; }
    QString cardFlagCode() const;
    QVariantList metrics() const;
    bool blocked() const { return m_state == VpnConnectionState::blocked; }
    bool shown() const { return m_shown; }
    void setShown(bool shown);

    // The orb: toggles the connection for the state as last drawn, which is what the user tapped.
    Q_INVOKABLE void toggleConnection() { emit toggleRequested(m_state); }
    // The user's disconnect, whatever the state.
    Q_INVOKABLE void disconnect() { emit disconnectRequested(); }

signals:
    void changed();
    void serversChanged();
    void shownChanged();
    // A connection error to show once, as it came.
    void errorShown(const QString &text);
    void toggleRequested(VpnConnectionState seenState);
    void disconnectRequested();

private:
    void takeState();
    void takeServers();
    void takeError();

    AppProviders &m_providers;
    Clock m_clock;
    VpnConnectionState m_state = VpnConnectionState::disconnected;
    VpnSessionStats m_stats;
    std::optional<VpnServer> m_chosen;
    VpnServerList m_servers;
    bool m_shown = false;
};

}  // namespace pelq
