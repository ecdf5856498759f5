#pragma once

#include "domain/models/vpn_connection_state.h"
#include "domain/models/vpn_server.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pelq {

class AppProviders;

// The one home of the connection actions that screens and the start-up share: choosing a
// server (by tap or as the best one), remembering it, connecting and disconnecting. What it
// decides lands in the cells; what a screen should tell the user comes as noticeRequested.
class ConnectionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pickingBest READ pickingBest NOTIFY pickingBestChanged)

public:
    enum class ToggleOutcome { disconnected, connected, noServers, noServerAnswers, failed };
    struct ToggleResult {
        ToggleOutcome outcome;
        // The failure's display text when the connect failed.
        QString errorText;
    };

    static inline const QString kNoServersNotice = QStringLiteral("Нет серверов. Обновите подписку.");
    static inline const QString kSelectedServerKey = QStringLiteral("pelq_selected_server_v1");
    static inline const QString kConnectFailedPrefix = QStringLiteral("Ошибка: ");
    static inline const QString kHeldElsewhereMessage =
        QStringLiteral("Подключением сейчас управляет pelqctl connect. Завершите его и повторите попытку.");

    explicit ConnectionController(AppProviders &providers, QObject *parent = nullptr);

    // Whether this program may own the connection now (the per-user lock); asked before the
    // start-up cleanup and before every connect. While another holder owns it, the cleanup
    // leaves its proxy and core alone and a connect is refused. Unset: always.
    void setOwnershipCheck(std::function<bool()> check) { m_ownershipCheck = std::move(check); }

    // What a previous run left behind (system proxy, core processes) is cleaned once per run.
    // Every connect made through this controller waits until the cleanup has ended, so the
    // sweep never switches off a proxy that a fresh connection has just switched on.
    QCoro::Task<> cleanupStaleState();

    // The connect button, acting on the state the user saw: an active state disconnects;
    // otherwise the selected server, else the best one, is selected, remembered as recent and
    // connected with the loaded settings.
    QCoro::Task<ToggleResult> toggleConnection(VpnConnectionState seenState);
    // Fire and forget; a missing server or a failed connect comes as noticeRequested.
    void toggle(VpnConnectionState seenState);
    // The user's disconnect, whatever the state: also what releases a kill switch that blocks.
    void disconnect();

    // Start-up: when the settings ask for it, connects the selected server (else the best
    // one) without adding it to the recent list. A failed attempt is already in the error cell.
    QCoro::Task<> autoConnect();

    // A tap on a server card: the list's server with this id (or the recent list's) is selected.
    Q_INVOKABLE void selectServer(const QString &id);
    // Best Server: measures, then selects the best one; nothing changes when there is none
    // (the selectBest button is told when no server answered).
    QCoro::Task<std::optional<VpnServer>> selectBestServer();
    Q_INVOKABLE void selectBest();
    bool pickingBest() const { return m_pickingBest; }

signals:
    // A transient message for the screen that started the action.
    void noticeRequested(const QString &text);
    void pickingBestChanged();
    void cleanupFinished();

private:
    QCoro::Task<> waitForCleanup();
    // The chosen server outlives a restart: its id is kept in the preferences, and the server
    // is chosen again when a list holding it arrives while nothing is chosen.
    void keepSelectionAcrossStarts();
    void restoreSelection();
    // The selected server, else the best one; none when the list has none.
    QCoro::Task<std::optional<VpnServer>> chosenOrBestServer();

    bool listHasServers() const;
    bool mayOwnConnection() const { return !m_ownershipCheck || m_ownershipCheck(); }

    AppProviders &m_providers;
    std::function<bool()> m_ownershipCheck;
    bool m_cleanupStarted = false;
    bool m_cleanupRunning = false;
    bool m_pickingBest = false;
    QString m_rememberedServerId;
};

}  // namespace pelq
