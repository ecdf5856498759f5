#pragma once

#include "data/system/system_proxy_service.h"
#include "data/vpn/public_ip_service.h"
#include "data/vpn/vpn_core_resolver.h"
#include "domain/models/app_settings.h"
#include "domain/models/vpn_connection_state.h"
#include "domain/models/vpn_engine_type.h"
#include "domain/models/vpn_server.h"
#include "domain/models/vpn_session_stats.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pelq {

class AppPaths;
class ProcessKiller;

// Owns the tunnel session: starts the core for a server, points the system proxy at it,
// checks the tunnel through a public-IP lookup, publishes statistics while connected,
// reconnects when the core stops by itself, and tears it all down. It reports only through
// its three signals, each emitted synchronously: a successful attempt emits statsChanged (the
// new session), then stateChanged(connected); a teardown emits statsChanged (the empty record)
// before the next state change; a failed attempt ends with stateChanged(error), then
// errorOccurred.
//
// With the kill switch on, a session that was connected and lost its tunnel (the reconnects
// failed) keeps the system proxy pointed at the local inbound, in the state blocked, until the
// user disconnects.
//
// One attempt acts at a time: connect, disconnect and a core exit each supersede the attempt
// in progress, which then stops its own core and returns without touching the state.
class VpnConnectionService : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // Between tunnel checks; the first check waits only until the core's local inbound
        // accepts a connection, at most this long.
        std::chrono::milliseconds healthCheckInterval{700};
        // How often the not yet listening inbound is tried before the first check.
        std::chrono::milliseconds inboundPollInterval{10};
        int healthCheckTries = 10;
        std::chrono::milliseconds reconnectDelay{2000};
        std::chrono::milliseconds pollInterval{1000};
    };
    struct Dependencies {
        std::shared_ptr<VpnCoreResolver> coreResolver;
        std::shared_ptr<PublicIpService> ipService;
        std::shared_ptr<SystemProxyService> proxyService;
        std::shared_ptr<AppPaths> paths;
        // Missing: orphans are never killed (their files are still removed).
        std::shared_ptr<ProcessKiller> processes;
        // Local time; a test may set the clock the traffic speeds are measured with.
        std::function<QDateTime()> clock;
    };
    // What an attempt runs with: the process-id file's type and the inbound the system proxy
    // points at.
    struct Mode {
        VpnEngineType engineType = VpnEngineType::xrayCore;
        ConnectionMode connectionMode = ConnectionMode::proxy;
        std::optional<LocalProxy> proxy;

        bool operator==(const Mode &) const = default;
    };

    static constexpr int kMaxReconnectAttempts = 3;
    static constexpr qint64 kCounterLimit = qint64(1) << 62;

    explicit VpnConnectionService(Dependencies dependencies, QObject *parent = nullptr);
    VpnConnectionService(Dependencies dependencies, Timing timing, QObject *parent = nullptr);
    ~VpnConnectionService() override;

    // Raises the attempt's failure after reporting it through errorOccurred. An attempt superseded
    // by disconnect (or by another attempt) returns without raising.
    QCoro::Task<> connect(VpnServer server, AppSettings settings);
    QCoro::Task<> disconnect();
    // Program start: system proxy off, cores recorded by earlier runs killed. Never raises.
    QCoro::Task<> cleanupStaleState();
    // Program end: disconnect, then the process-id files removed, so nothing is left for the
    // next start to clean. Never raises.
    QCoro::Task<> shutdown();

    VpnConnectionState state() const { return m_state; }
    const VpnSessionStats &stats() const { return m_stats; }
    const SystemProxyStatus &systemProxy() const { return m_systemProxy; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // The core's last output lines: the running core's, else those of the last one stopped,
    // so a failed attempt can still be reported.
    QStringList recentCoreLogs() const;

    static Mode chooseMode(const VpnServer &server, const AppSettings &settings);
    // Work directory: the application-support directory + "pelq" + "runtime", created.
    QString ensureWorkDir() const;
    // What a connect says when no core is packaged or on the PATH.
    QString missingCoreMessage() const;
    // One poll's counters: totals since the baseline and speeds since the previous sample,
    // each clamped to 0..2^62.
    static VpnSessionStats::Counters trafficCounters(const TrafficSample &baseline,
                                                     const std::optional<TrafficSample> &previous,
                                                     std::optional<qint64> millisecondsSincePrevious,
                                                     const TrafficSample &sample);

signals:
    void stateChanged(pelq::VpnConnectionState state);
    void statsChanged(const pelq::VpnSessionStats &stats);
    // The display text of a failed attempt, or of giving up reconnecting.
    void errorOccurred(const QString &text);
    void systemProxyChanged(const pelq::SystemProxyStatus &status);

private:
    // One attempt, step by step; a step that finds the attempt superseded gives false and the
    // attempt only stops its own core.
    QCoro::Task<> startInternal(VpnServer server, AppSettings settings, quint64 attempt);
    QCoro::Task<bool> stopPreviousCore(quint64 attempt);
    // Writes the configuration, starts the core and records its pid.
    QCoro::Task<bool> startCore(std::shared_ptr<VpnEngine> engine, VpnServer server, AppSettings effectiveSettings,
                                Mode mode, QString workDir, quint64 attempt);
    QCoro::Task<bool> enableSystemProxy(std::optional<LocalProxy> local, quint64 attempt);
    static QString healthCheckFailureMessage(const VpnEngine &engine);
    // The tunnel works: the new session's record, connected, traffic polling.
    void publishSession(const VpnServer &server, const PublicIpResult &result);
    // Torn down, state error, reported, then raised again.
    QCoro::Task<> failAttempt(std::exception_ptr failure, quint64 attempt);
    // keepProxy: the kill switch holds, the system proxy stays on.
    QCoro::Task<> teardown(bool keepProxy = false);
    void setSystemProxy(SystemProxyStatus status);
    void setState(VpnConnectionState state);
    void killOrphanProcesses(const QString &workDir);
    QCoro::Task<std::optional<PublicIpResult>> healthCheck(std::optional<int> port, quint64 attempt);
    // Until 127.0.0.1:port accepts a connection or limit has passed.
    QCoro::Task<> waitForInbound(int port, std::chrono::milliseconds limit);
    void startTrafficPolling();
    void stopTrafficPolling();
    QCoro::Task<> pollTraffic(quint64 session);
    void handleEngineExit(const VpnEngine *engine, int exitCode);
    QCoro::Task<> attemptAutoReconnect(quint64 attempt);
    bool superseded(quint64 attempt) const { return attempt != m_attempt; }
    QDateTime now() const;

    Dependencies m_deps;
    Timing m_timing;

    bool m_proxyEnabled = false;
    SystemProxyStatus m_systemProxy;
    // A connected session with the kill switch on: losing it blocks instead of tearing down.
    bool m_killSwitchArmed = false;
    std::shared_ptr<VpnEngine> m_engine;
    QStringList m_lastCoreLogs;
    std::optional<VpnServer> m_currentServer;
    std::optional<AppSettings> m_currentSettings;
    VpnConnectionState m_state = VpnConnectionState::disconnected;
    VpnSessionStats m_stats;
    std::unique_ptr<QTimer> m_pollTimer;
    std::optional<TrafficSample> m_baselineSample;
    std::optional<TrafficSample> m_previousSample;
    std::optional<QDateTime> m_previousSampleAt;
    int m_reconnectAttempts = 0;
    bool m_userDisconnected = false;

    // Which attempt may act: bumped by connect, disconnect and an exit of the core.
    quint64 m_attempt = 0;
    // Which polling run a finished stats query belongs to.
    quint64 m_pollSession = 0;
};

}  // namespace pelq
