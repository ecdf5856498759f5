#include "features/servers/server_actions.h"

#include "app/providers.h"
#include "app/servers_notifier.h"
#include "core/utils/app_error.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcServerActions, "pelq.servers")

namespace pelq {

ServerActions::ServerActions(AppProviders &providers, QObject *parent) : QObject(parent), m_providers(providers)
{
}

void ServerActions::refresh()
{
    // A network failure ends as a list and the sync-error cell; only a broken store lands here.
    [](QPointer<ServerActions> self) -> QCoro::Task<> {
        try {
            co_await self->m_providers.serversProvider().refresh();
        } catch (...) {
            qCInfo(lcServerActions) << "refresh:" << displayTextOf(std::current_exception());
        }
    }(QPointer<ServerActions>(this));
}

void ServerActions::toggleFavorite(const QString &id)
{
    try {
        m_providers.serversProvider().toggleFavorite(id);
    } catch (...) {
        // The list failed to load: there is no star to flip.
        qCInfo(lcServerActions) << "favourite:" << displayTextOf(std::current_exception());
    }
}

}  // namespace pelq
