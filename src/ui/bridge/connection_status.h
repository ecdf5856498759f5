#pragma once

#include <QObject>
#include <QString>

namespace pelq {

class AppProviders;

// QML's view of the connection for the badge: the badge state's name, label and palette token
// (the theme owns the colours), and the line that says what the user has to know. The badge
// state is the connection state, except that a connection whose system proxy could not be set
// is "proxyNotSet": the tunnel runs, but programs reach it only once pointed at it by hand. The
// mapping is also offered for any badge state name, for controls that are handed a state.
class ConnectionStatus : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    // What the badge cannot say in a word; empty when nothing.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    // Connecting, connected or reconnecting: a tap on the connect control disconnects.
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)

public:
    static inline const QString kBlockedNotice =
        QStringLiteral("Соединение потеряно — трафик заблокирован (Kill Switch)");

    explicit ConnectionStatus(AppProviders &providers, QObject *parent = nullptr);

    QString state() const;
    QString label() const { return labelFor(state()); }
    QString tone() const { return toneFor(state()); }
    QString notice() const;
    bool isActive() const;

    // The line that asks the user to set the proxy by hand to 127.0.0.1 and port.
    static QString manualProxyNotice(int port);

    // Badge label ("Off", "Connecting", ...) of a badge state name; "Off" for an unknown name.
    Q_INVOKABLE static QString labelFor(const QString &state);
    // Palette token of a badge state name ("textSecondary", "accent", "success", "danger", ...).
    Q_INVOKABLE static QString toneFor(const QString &state);

signals:
    void changed();

private:
    AppProviders &m_providers;
};

}  // namespace pelq
