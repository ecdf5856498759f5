#pragma once

#include <QObject>
#include <QString>

namespace pelq {

class AppProviders;

// QML's view of connectionStateProvider: the current state's name, badge label and
// palette token (the theme owns the colours). The mapping is also offered for any state
// name, for controls that are handed a state rather than following the cell.
class ConnectionStatus : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    // Connecting, connected or reconnecting: a tap on the connect control disconnects.
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)

public:
    explicit ConnectionStatus(AppProviders &providers, QObject *parent = nullptr);

    QString state() const;
    QString label() const { return labelFor(state()); }
    QString tone() const { return toneFor(state()); }
    bool isActive() const;

    // Badge label ("Off", "Connecting", ...) of a state name; "Off" for an unknown name.
    Q_INVOKABLE static QString labelFor(const QString &state);
    // Palette token of a state name ("textSecondary", "accent", "success", "danger").
    Q_INVOKABLE static QString toneFor(const QString &state);

signals:
    void changed();

private:
    AppProviders &m_providers;
};

}  // namespace pelq
