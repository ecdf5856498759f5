#pragma once

#include <QObject>
#include <QString>

namespace pelq {

class AppProviders;

// The servers screen's calls into the server list that are not about connecting: the
// refresh (never awaited by the screen, so the button stays usable) and the favourite star.
class ServerActions : public QObject {
    Q_OBJECT
public:
    explicit ServerActions(AppProviders &providers, QObject *parent = nullptr);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleFavorite(const QString &id);

private:
    AppProviders &m_providers;
};

}  // namespace pelq
