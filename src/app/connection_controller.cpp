/*
 * Carries out the connection actions as coroutines that read and write the cells of AppProviders.
 * A server is settled first, from the selection, the remembered id or a measurement; then a
 * running clean-up is awaited, ownership is checked and the connection service is called. The
 * controller may be destroyed during any wait, so coroutines hold a QPointer to it and test that
 * before touching members again. toggle(), disconnect() and selectBest() start such coroutines
 * without awaiting them and deal with the outcome inside.
 */
#include "app/connection_controller.h"

#include "app/providers.h"
#include "app/recent_servers.h"
#include "core/utils/app_error.h"
#include "core/utils/async_primitives.h"
#include "data/servers/ping_service.h"
#include "platform/preference_store.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcConnection, "pelq.connection")

namespace pelq {

ConnectionController::ConnectionController(AppProviders &providers, QObject *parent)
    : QObject(parent),
      m_providers(providers)
{
    keepSelectionAcrossStarts();
}

// Loads the stored id before the listener is attached, because the listener compares against it.
// Without a preference store nothing is attached and the remembered id stays empty.
void ConnectionController::keepSelectionAcrossStarts()
{
    const std::shared_ptr<PreferenceStore> preferences = m_providers.platform().preferences;
    if (!preferences)
        return;
    try {
        m_rememberedServerId = preferences->readText(kSelectedServerKey).value_or(QString());
    } catch (...) {
        // The id stays empty after a failed read, but the listeners below are still attached, so
        // the next choice can be stored.
        qCWarning(lcConnection) << "remembered server not readable:" << displayTextOf(std::current_exception());
    }
    m_providers.selectedServerProvider().listen(this, [this, preferences](const std::optional<VpnServer> &server) {
        const QString id = server ? server->id : QString();
        // Clearing the selection keeps the remembered id, and selecting the remembered server, as
        // restoreSelection() does, causes no write.
        if (id.isEmpty() || id == m_rememberedServerId)
            return;
        // Set before the write, so the choice counts for restoreSelection() even when storing it
        // throws.
        m_rememberedServerId = id;
        try {
            preferences->writeText(kSelectedServerKey, id);
        } catch (...) {
            // The choice still holds for this run.
            qCWarning(lcConnection) << "chosen server not stored:" << displayTextOf(std::current_exception());
        }
    });
    // Fires on loading and error changes too, which restoreSelection() tolerates. A list that was
    // loaded earlier sends no change here; chosenOrBestServer() covers that case by calling
    // restoreSelection() itself.
    connect(&m_providers.serversProvider().state(), &CellNotifier::changed, this,
            &ConnectionController::restoreSelection);
}

void ConnectionController::restoreSelection()
{
    // An existing choice is never replaced. When the list lacks the remembered id, the id is kept
    // and tried again at the next change.
    if (m_rememberedServerId.isEmpty() || m_providers.selectedServerProvider().get())
        return;
    const std::optional<VpnServerList> &servers = m_providers.serversProvider().state().value();
    if (!servers)
        return;
    for (const VpnServer &server : *servers) {
        if (server.id == m_rememberedServerId) {
            m_providers.selectedServerProvider().set(server);
            return;
        }
    }
}

QCoro::Task<> ConnectionController::cleanupStaleState()
{
    QPointer<ConnectionController> self(this);
    // A later call doesn't clean again; it only waits for the first one to end.
    if (m_cleanupStarted) {
        co_await waitForCleanup();
        co_return;
    }
    m_cleanupStarted = true;
    m_cleanupRunning = true;
    if (mayOwnConnection()) {
        co_await m_providers.vpnServiceProvider().cleanupStaleState();
        if (!self)
            co_return;
    } else {
        // Its proxy and core are a live session of another holder, not leftovers.
        qCInfo(lcConnection) << "another holder owns the connection: start-up cleanup skipped";
    }
    // Cleared before the signal, since waitForCleanup() tests the flag again when it wakes.
    m_cleanupRunning = false;
    emit cleanupFinished();
}

// Completes at once when no clean-up is running, including before one has started. The loop tests
// self before the flag because the controller may be gone when the wait ends.
QCoro::Task<> ConnectionController::waitForCleanup()
{
    QPointer<ConnectionController> self(this);
    while (self && m_cleanupRunning)
        co_await waitForSignal(this, &ConnectionController::cleanupFinished);
}

QCoro::Task<ConnectionController::ToggleResult> ConnectionController::toggleConnection(VpnConnectionState seenState)
{
    QPointer<ConnectionController> self(this);
    VpnConnectionService &service = m_providers.vpnServiceProvider();
    // Decides by the state passed in, not the current one. An exception from the disconnect leaves
    // this coroutine and is logged by toggle().
    if (isActiveConnectionState(seenState)) {
        co_await service.disconnect();
        co_return ToggleResult{ToggleOutcome::disconnected, {}};
    }

    std::optional<VpnServer> server;
    try {
        server = co_await chosenOrBestServer();
    } catch (...) {
        // The list itself failed to load: there is nothing to choose from.
        qCInfo(lcConnection) << "no server to connect:" << displayTextOf(std::current_exception());
    }
    if (!self)
        co_return ToggleResult{ToggleOutcome::failed, {}};
    // Tells an empty or unloaded list from one whose servers gave no pick: with five servers
    // listed and none picked the outcome is noServerAnswers.
    if (!server)
        co_return ToggleResult{listHasServers() ? ToggleOutcome::noServerAnswers : ToggleOutcome::noServers, {}};
    // Selection and recent entry are written before the connect, so they remain when it fails or
    // is refused.
    m_providers.selectedServerProvider().set(*server);
    rememberRecentServer(m_providers, *server);

    try {
        const AppSettings settings = co_await m_providers.settingsProvider().future();
        if (!self)
            co_return ToggleResult{ToggleOutcome::failed, {}};
        co_await waitForCleanup();
        if (!self)
            co_return ToggleResult{ToggleOutcome::failed, {}};
        // Asked after the waits, right before connecting, because ownership may have changed in
        // the meantime.
        if (!mayOwnConnection())
            co_return ToggleResult{ToggleOutcome::failed, kHeldElsewhereMessage};
        co_await service.connect(*server, settings);
    } catch (...) {
        co_return ToggleResult{ToggleOutcome::failed, displayTextOf(std::current_exception())};
    }
    co_return ToggleResult{ToggleOutcome::connected, {}};
}

// The pointer is passed as a parameter, which the coroutine frame copies. A capture would live in
// the lambda object, which is gone after this statement while the coroutine may still be
// suspended. The first use of self needs no test, as a QCoro task runs at once up to its first
// suspension.
void ConnectionController::disconnect()
{
    // Nobody awaits it; the service's state tells the screens.
    [](QPointer<ConnectionController> self) -> QCoro::Task<> {
        try {
            co_await self->m_providers.vpnServiceProvider().disconnect();
        } catch (...) {
            qCWarning(lcConnection) << "disconnect:" << displayTextOf(std::current_exception());
        }
    }(this);
}

void ConnectionController::toggle(VpnConnectionState state)
{
    QPointer<ConnectionController> self(this);
    // The task reports through the signal; nobody awaits it.
    [](QPointer<ConnectionController> self, VpnConnectionState state) -> QCoro::Task<> {
        // Starts as a failure without text, the one outcome that raises no notice below; it stands
        // when toggleConnection() throws.
        ToggleResult result{ToggleOutcome::failed, {}};
        try {
            result = co_await self->toggleConnection(state);
        } catch (...) {
            // A failed disconnect: the connection service has left its state to show.
            qCWarning(lcConnection) << "toggle:" << displayTextOf(std::current_exception());
        }
        if (!self)
            co_return;
        if (result.outcome == ToggleOutcome::noServers)
            emit self->noticeRequested(kNoServersNotice);
        else if (result.outcome == ToggleOutcome::noServerAnswers)
            emit self->noticeRequested(PingService::kNoServerAnswers);
        else if (result.outcome == ToggleOutcome::failed && !result.errorText.isEmpty())
            emit self->noticeRequested(kConnectFailedPrefix + result.errorText);
    }(self, state);
}

QCoro::Task<> ConnectionController::autoConnect()
{
    QPointer<ConnectionController> self(this);
    const AppSettings settings = co_await m_providers.settingsProvider().future();
    // Goes on only from the disconnected state, so a connection begun while the settings loaded is
    // left alone.
    if (!self || !settings.autoConnect
        || m_providers.connectionStateProvider().get() != VpnConnectionState::disconnected)
        co_return;
    // Waiting for the list lets chosenOrBestServer() find the remembered server in it instead of
    // measuring for the best one.
    const VpnServerList servers = co_await m_providers.serversProvider().future();
    if (!self || servers.isEmpty())
        co_return;

    const std::optional<VpnServer> server = co_await chosenOrBestServer();
    if (!self || !server)
        co_return;
    m_providers.selectedServerProvider().set(*server);
    co_await waitForCleanup();
    if (!self)
        co_return;
    if (!mayOwnConnection()) {
        // There is no result or notice on this path, so the refusal goes to the error cell.
        m_providers.vpnErrorProvider().set(kHeldElsewhereMessage);
        co_return;
    }
    try {
        co_await m_providers.vpnServiceProvider().connect(*server, settings);
    } catch (const std::exception &) {
        // Already in vpnErrorProvider through the connection service.
        qCInfo(lcConnection) << "automatic connection failed";
    }
}

// Looks in the subscription list first, so its entry wins over a recent copy with the same id. The
// recent list covers servers the current list lacks; an id found in neither changes nothing.
void ConnectionController::selectServer(const QString &id)
{
    const auto matches = [&id](const VpnServer &server) { return server.id == id; };
    const std::optional<VpnServerList> &servers = m_providers.serversProvider().state().value();
    if (servers) {
        const auto found = std::find_if(servers->cbegin(), servers->cend(), matches);
        if (found != servers->cend()) {
            m_providers.selectedServerProvider().set(*found);
            return;
        }
    }
    const VpnServerList &recent = m_providers.recentServersProvider().get();
    const auto found = std::find_if(recent.cbegin(), recent.cend(), matches);
    if (found != recent.cend())
        m_providers.selectedServerProvider().set(*found);
}

// A failed measurement is logged and returned as no server, so callers need no handler of their
// own.
QCoro::Task<std::optional<VpnServer>> ConnectionController::selectBestServer()
{
    QPointer<ConnectionController> self(this);
    std::optional<VpnServer> best;
    try {
        best = co_await m_providers.serversProvider().pickBest();
    } catch (...) {
        qCInfo(lcConnection) << "best server:" << displayTextOf(std::current_exception());
    }
    if (self && best)
        m_providers.selectedServerProvider().set(*best);
    co_return best;
}

void ConnectionController::selectBest()
{
    // Ignores a second tap while a measurement runs. The flag is reset below even after a failed
    // one, because selectBestServer() turns the failure into an empty result.
    if (m_pickingBest)
        return;
    m_pickingBest = true;
    emit pickingBestChanged();
    [](QPointer<ConnectionController> self) -> QCoro::Task<> {
        const std::optional<VpnServer> best = co_await self->selectBestServer();
        if (!self)
            co_return;
        // An empty or unloaded list raises no notice here.
        if (!best && self->listHasServers())
            emit self->noticeRequested(PingService::kNoServerAnswers);
        self->m_pickingBest = false;
        emit self->pickingBestChanged();
    }(QPointer<ConnectionController>(this));
}

bool ConnectionController::listHasServers() const
{
    const std::optional<VpnServerList> &servers = m_providers.serversProvider().state().value();
    return servers && !servers->isEmpty();
}

// Restoring comes first so that a remembered server beats a measured one. Errors from pickBest()
// pass to the caller: toggleConnection() catches them, autoConnect() lets them through.
QCoro::Task<std::optional<VpnServer>> ConnectionController::chosenOrBestServer()
{
    restoreSelection();
    if (std::optional<VpnServer> selected = m_providers.selectedServerProvider().get())
        co_return selected;
    std::optional<VpnServer> best = co_await m_providers.serversProvider().pickBest();
    co_return best;
}

}  // namespace pelq
