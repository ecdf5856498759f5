/*
 * Runs a VPN session from start to end: it picks engine and mode, replaces the previous core,
 * points the system proxy at the new one, proves the tunnel with a public-IP lookup, then
 * publishes the session and polls its counters. Two numbers keep overlapping coroutines apart.
 * m_attempt rises on connect, disconnect and a core's own exit, m_pollSession when polling starts
 * or stops; code resuming from a wait checks its copy and stands down if it is outdated. Failure
 * and disconnect both leave through teardown(), where an armed kill switch can keep the proxy on.
 */
#include "data/vpn/vpn_connection_service.h"

#include "core/utils/app_error.h"
#include "data/vpn/config/local_inbounds.h"
#include "data/vpn/core_pid_files.h"
#include "data/vpn/vpn_core_locator.h"
#include "data/vpn/vpn_logging.h"
#include "platform/app_paths.h"
#include "platform/process_killer.h"

#include "core/utils/async_primitives.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

namespace pelq {
namespace {

const QString kGaveUpMessage = QStringLiteral("Ядро остановилось. Превышено число попыток переподключения.");
const QString kHealthCheckFailed = QStringLiteral("Не удалось установить соединение.");

qint64 clamp(qint64 value)
{
    return std::clamp<qint64>(value, 0, VpnConnectionService::kCounterLimit);
}

// The difference of two cumulative counters; a core that restarted its counters gives 0.
qint64 difference(qint64 later, qint64 earlier)
{
    qint64 result = 0;
    // Overflow needs operands of opposite sign. The true difference is then beyond the range, so
    // its sign alone chooses between the limit and 0.
    if (__builtin_sub_overflow(later, earlier, &result))
        return later > earlier ? VpnConnectionService::kCounterLimit : 0;
    return clamp(result);
}

// The health-check and reconnect waits are kept to the millisecond; a coarse timer may end them 5 % early.
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

}  // namespace

VpnConnectionService::VpnConnectionService(Dependencies dependencies, QObject *parent)
    : VpnConnectionService(std::move(dependencies), Timing(), parent)
{
}

VpnConnectionService::VpnConnectionService(Dependencies dependencies, Timing timing, QObject *parent)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_timing(timing)
{
    // These defaults let the rest of the class use the services without checking them. processes
    // gets none and may stay null; killRecordedCores() then only removes the files.
    if (!m_deps.coreResolver)
        m_deps.coreResolver = std::make_shared<VpnCoreResolver>();
    if (!m_deps.ipService)
        m_deps.ipService = std::make_shared<PublicIpService>();
    if (!m_deps.proxyService)
        m_deps.proxyService = std::make_shared<SystemProxyService>(nullptr);
    if (!m_deps.paths)
        m_deps.paths = std::make_shared<StandardAppPaths>();
    if (!m_deps.clock)
        m_deps.clock = [] { return QDateTime::currentDateTime(); };
}

VpnConnectionService::~VpnConnectionService() = default;

VpnConnectionService::Mode VpnConnectionService::chooseMode(const VpnServer &server, const AppSettings &settings)
{
    // The order of the cases is the rule: an Xray profile or outbound wins over a sing-box profile
    // and forces proxy mode whatever the settings say. Only a server with none of them follows the
    // engine chosen in the settings.
    Mode mode;
    // A converted entry carries the Xray outbound the core runs (its sing-box form is kept too).
    if (server.hasXrayProfile() || server.hasXrayOutbound()) {
        mode.engineType = VpnEngineType::xrayCore;
        mode.connectionMode = ConnectionMode::proxy;
    } else if (server.hasSingboxProfile()) {
        mode.engineType = VpnEngineType::singBox;
        mode.connectionMode = settings.connectionMode;
    } else {
        mode.engineType = settings.vpnEngine;
        mode.connectionMode =
            settings.vpnEngine == VpnEngineType::singBox ? settings.connectionMode : ConnectionMode::proxy;
    }
    // In other modes proxy stays empty: the system proxy is then left alone and the health check
    // runs without a local port.
    if (mode.connectionMode == ConnectionMode::proxy)
        mode.proxy =
            mode.engineType == VpnEngineType::singBox ? local_inbounds::kSocksProxy : local_inbounds::kHttpProxy;
    return mode;
}

QString VpnConnectionService::missingCoreMessage() const
{
    return VpnCoreLocator(*m_deps.paths).missingMessage();
}

QCoro::Task<> VpnConnectionService::connect(VpnServer server, AppSettings settings)
{
    m_userDisconnected = false;
    m_reconnectAttempts = 0;
    // Connecting again from a held block keeps holding it, unless the kill switch was turned
    // off meanwhile.
    if (!settings.killSwitch)
        m_killSwitchArmed = false;
    // Raised before the first wait, so an attempt still running finds itself superseded when it
    // resumes.
    const quint64 attempt = ++m_attempt;
    co_await startInternal(std::move(server), std::move(settings), attempt);
}

QCoro::Task<> VpnConnectionService::disconnect()
{
    QPointer<VpnConnectionService> self(this);
    // All of this changes before the first wait: a reconnect still in its delay, or an attempt in
    // progress, then stands down when it resumes instead of bringing the tunnel back.
    m_userDisconnected = true;
    m_reconnectAttempts = 0;
    m_killSwitchArmed = false;
    ++m_attempt;
    co_await teardown();
    if (!self)
        co_return;
    setState(VpnConnectionState::disconnected);
}

QCoro::Task<> VpnConnectionService::cleanupStaleState()
{
    QPointer<VpnConnectionService> self(this);
    auto proxy = m_deps.proxyService;
    // An earlier run that ended abruptly may have left the system proxy on. It goes off before the
    // leftover core is killed, so programs are not sent to a port that has just gone dead.
    co_await proxy->disable();
    if (!self)
        co_return;
    try {
        killOrphanProcesses(ensureWorkDir());
    } catch (const std::exception &) {
        qCWarning(lcVpn) << "start-up cleanup:" << displayTextOf(std::current_exception());
    }
}

QCoro::Task<> VpnConnectionService::shutdown()
{
    QPointer<VpnConnectionService> self(this);
    // Also empties m_engine, so the sweep below has no core to spare.
    co_await disconnect();
    if (!self)
        co_return;
    try {
        // The cores they name are stopped by now; a leftover one of ours is killed.
        killOrphanProcesses(ensureWorkDir());
    } catch (const std::exception &) {
        qCWarning(lcVpn) << "exit cleanup:" << displayTextOf(std::current_exception());
    }
}

QCoro::Task<> VpnConnectionService::startInternal(VpnServer server, AppSettings settings, quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    setState(VpnConnectionState::connecting);
    // A reconnect starts again from these two copies.
    m_currentServer = server;
    m_currentSettings = settings;

    // The attempt's own core: stopped by this attempt alone once someone else owns the session.
    std::shared_ptr<VpnEngine> engine;
    // Kept for after the try block, because C++ allows no co_await inside a catch handler and the
    // clean-up has to wait.
    std::exception_ptr failure;
    // Turns false as soon as a step finds the attempt superseded; the steps after it are then
    // skipped.
    bool current = true;
    try {
        const Mode mode = chooseMode(server, settings);
        const QString workDir = ensureWorkDir();
        // The old core must be gone before the new one starts, since both listen on the same local
        // ports.
        current = co_await stopPreviousCore(attempt);
        if (current) {
            killOrphanProcesses(workDir);
            engine = m_deps.coreResolver->resolve();
            // Stored before the start, so a disconnect() that comes while the core is starting can
            // already stop it.
            m_engine = engine;
            // The configuration has to follow the chosen mode rather than the user's setting: an
            // Xray server gets proxy mode even where the settings ask for another.
            const AppSettings effective = settings.copyWith({.connectionMode = mode.connectionMode});
            current = co_await startCore(engine, server, effective, mode, workDir, attempt);
        }
        if (current)
            current = co_await enableSystemProxy(mode.proxy, attempt);
        if (current) {
            const std::optional<PublicIpResult> result =
                co_await healthCheck(mode.proxy ? std::optional<int>(mode.proxy->port) : std::nullopt, attempt);
            // healthCheck() gives nothing both for a dead tunnel and for a superseded attempt, so
            // the attempt is tested before an empty result counts as a failure.
            current = self && !superseded(attempt);
            if (current) {
                if (!result)
                    throw StateError(healthCheckFailureMessage(*engine));
                publishSession(server, *result);
            }
        }
    } catch (const std::exception &) {
        failure = std::current_exception();
    }

    if (!self)
        co_return;
    // An attempt that lost the session drops even its failure, because state and proxy now belong
    // to the newer owner. It stops its own engine and leaves m_engine alone, which may already
    // hold the newer attempt's core.
    if (!current || (failure && superseded(attempt))) {
        qCInfo(lcVpn) << "connection attempt superseded";
        if (engine)
            co_await engine->stop();
        co_return;
    }
    if (failure)
        co_await failAttempt(failure, attempt);
}

QCoro::Task<bool> VpnConnectionService::stopPreviousCore(quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    // The core of this session's earlier attempt (before a reconnect) goes first.
    if (std::shared_ptr<VpnEngine> previous = std::exchange(m_engine, nullptr)) {
        // Saved before the engine is let go, so recentCoreLogs() still has something to show
        // between two cores.
        m_lastCoreLogs = previous->recentLogs();
        co_await previous->stop();
    }
    co_return self && !superseded(attempt);
}

QCoro::Task<bool> VpnConnectionService::startCore(std::shared_ptr<VpnEngine> engine, VpnServer server,
                                                  AppSettings effectiveSettings, Mode mode, QString workDir,
                                                  quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    const CoreBinary core = co_await VpnCoreLocator(*m_deps.paths).ensureReady(workDir);
    if (!self || superseded(attempt))
        co_return false;
    const QString configPath = co_await engine->prepareConfig(server, effectiveSettings, core.info, workDir);
    if (!self || superseded(attempt))
        co_return false;
    // A bare address, which handleEngineExit() only compares. A shared pointer in a handler that
    // the engine itself stores would keep the engine alive for good.
    const VpnEngine *tag = engine.get();
    // A named handler: GCC 12 mishandles temporaries that live across a co_await.
    VpnEngine::ExitHandler onExit = [self, tag](int exitCode) {
        if (self)
            self->handleEngineExit(tag, exitCode);
    };
    co_await engine->start(core, configPath, onExit, workDir);
    if (!self || superseded(attempt))
        co_return false;
    // Recorded only for an attempt that is still current; a core superseded during its start is
    // stopped by startInternal() instead.
    recordCorePid(workDir, mode.engineType, engine->processId());
    co_return true;
}

QCoro::Task<bool> VpnConnectionService::enableSystemProxy(std::optional<LocalProxy> local, quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    if (!local)
        co_return true;
    // Marked before the switch: a teardown that comes while it runs turns it off.
    m_proxyEnabled = true;
    auto proxy = m_deps.proxyService;
    const SystemProxyResult result = co_await proxy->enable(*local);
    if (!self || superseded(attempt))
        co_return false;
    // A switch that was not applied does not fail the attempt: the tunnel still works for programs
    // set to the local port by hand. publishSession() then leaves the kill switch unarmed.
    setSystemProxy(
        {result.applied ? SystemProxyState::applied : SystemProxyState::notApplied, local->port, result.detail});
    co_return true;
}

QString VpnConnectionService::healthCheckFailureMessage(const VpnEngine &engine)
{
    QString message = kHealthCheckFailed;
    const QStringList logs = engine.recentLogs();
    if (!logs.isEmpty())
        message += QLatin1Char(' ') + logs.last();
    return message;
}

void VpnConnectionService::publishSession(const VpnServer &server, const PublicIpResult &result)
{
    // Only failures in a row count: after a success the next loss has the full number of tries
    // again.
    m_reconnectAttempts = 0;
    // The kill switch works by leaving the system proxy pointed at a port that no core serves any
    // more, so it can be armed only where that proxy was really applied.
    m_killSwitchArmed =
        m_currentSettings && m_currentSettings->killSwitch && m_systemProxy.state == SystemProxyState::applied;
    VpnSessionStats stats;
    stats.publicIp = result.ip;
    // The lookup's country comes first, then the server's name for it, then its code: "de" is
    // shown as "DE".
    if (result.country)
        stats.country = result.country;
    else if (server.countryName)
        stats.country = server.countryName;
    else
        stats.country = server.countryCode.toUpper();
    stats.startedAt = now();
    m_stats = stats;
    qCInfo(lcVpn) << "connected";
    // Sent before the state, so a listener that reacts to "connected" has already received the
    // address and start time.
    emit statsChanged(m_stats);
    setState(VpnConnectionState::connected);
    startTrafficPolling();
}

QCoro::Task<> VpnConnectionService::failAttempt(std::exception_ptr failure, quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    // Read before the wait. Armed means that an earlier session was protected, so this failure has
    // to end in a held block rather than in an open connection.
    const bool block = m_killSwitchArmed;
    co_await teardown(block);
    if (!self || superseded(attempt))
        co_return;
    setState(block ? VpnConnectionState::blocked : VpnConnectionState::error);
    const QString text = displayTextOf(failure);
    qCWarning(lcVpn).noquote() << "connection attempt failed:" << text;
    emit errorOccurred(text);
    // Reaches the caller of connect(); attemptAutoReconnect() swallows it, as the signal above has
    // already told the user.
    std::rethrow_exception(failure);
}

QCoro::Task<> VpnConnectionService::teardown(bool keepProxy)
{
    QPointer<VpnConnectionService> self(this);
    stopTrafficPolling();
    // With keepProxy the flag stays set, so a later disconnect() still knows that there is a proxy
    // to turn off.
    if (m_proxyEnabled && !keepProxy) {
        // Cleared before the wait, so a second teardown running meanwhile does not switch the
        // proxy off again. The proxy goes before the core, so programs are not left pointing at a
        // closed port.
        m_proxyEnabled = false;
        auto proxy = m_deps.proxyService;
        co_await proxy->disable();
        if (!self)
            co_return;
        setSystemProxy({});
    }
    // Emptied before the stop: an exit reported from now on no longer matches m_engine and starts
    // no reconnect.
    if (std::shared_ptr<VpnEngine> engine = std::exchange(m_engine, nullptr)) {
        m_lastCoreLogs = engine->recentLogs();
        co_await engine->stop();
        if (!self)
            co_return;
    }
    // Without a server attemptAutoReconnect() has nothing to start again. The settings are kept.
    m_currentServer.reset();
    m_stats = VpnSessionStats{};
    emit statsChanged(m_stats);
}

QStringList VpnConnectionService::recentCoreLogs() const
{
    return m_engine ? m_engine->recentLogs() : m_lastCoreLogs;
}

void VpnConnectionService::setState(VpnConnectionState state)
{
    // Only the warning is limited to a change of state; the signal below goes out on every call,
    // even for the same state.
    if (state == VpnConnectionState::blocked && m_state != state)
        qCWarning(lcVpn) << "tunnel lost: the kill switch keeps the system proxy on, traffic is blocked";
    m_state = state;
    emit stateChanged(state);
}

void VpnConnectionService::setSystemProxy(SystemProxyStatus status)
{
    if (status == m_systemProxy)
        return;
    m_systemProxy = std::move(status);
    emit systemProxyChanged(m_systemProxy);
}

QString VpnConnectionService::ensureWorkDir() const
{
    const QString path = QDir::toNativeSeparators(runtimeDir(*m_deps.paths));
    if (!QDir().mkpath(path))
        throw AppError(QStringLiteral("FileSystemException"), QStringLiteral("cannot create %1").arg(path));
    return path;
}

void VpnConnectionService::killOrphanProcesses(const QString &workDir)
{
    // A core that belongs to the current engine is spared; without an engine every recorded core
    // may be killed.
    killRecordedCores(workDir, m_deps.processes.get(), m_engine ? m_engine->processId() : std::nullopt);
}

QCoro::Task<std::optional<PublicIpResult>> VpnConnectionService::healthCheck(std::optional<int> port, quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    auto ipService = m_deps.ipService;
    // The interval comes before each try, not after it. With a port, the first one is cut short as
    // soon as the inbound accepts a connection.
    for (int i = 0; i < m_timing.healthCheckTries; ++i) {
        if (!m_engine || superseded(attempt))
            co_return std::nullopt;
        // A fixed wait before the first check would be most of the connect time on a fast
        // machine; the core is ready once its inbound listens.
        if (i == 0 && port)
            co_await waitForInbound(*port, m_timing.healthCheckInterval);
        else
            co_await sleepPrecisely(m_timing.healthCheckInterval);
        if (!self || superseded(attempt))
            co_return std::nullopt;
        std::optional<PublicIpResult> result = co_await ipService->fetch(port);
        // The attempt is not tested here; startInternal() does so before it uses the result.
        if (!self)
            co_return std::nullopt;
        if (result)
            co_return result;
    }
    co_return std::nullopt;
}

// Returns when a connection succeeds or the limit has passed, without telling which; the lookup
// that follows gives the verdict.
QCoro::Task<> VpnConnectionService::waitForInbound(int port, std::chrono::milliseconds limit)
{
    QPointer<VpnConnectionService> self(this);
    QElapsedTimer waited;
    waited.start();
    const std::chrono::milliseconds poll = m_timing.inboundPollInterval;
    while (self && std::chrono::milliseconds(waited.elapsed()) < limit) {
        const auto remaining = limit - std::chrono::milliseconds(waited.elapsed());
        QTcpSocket socket;
        // The probe has to reach the loopback port itself and must not pass through an
        // application-wide proxy.
        socket.setProxy(QNetworkProxy::NoProxy);
        AsyncEvent settled;
        bool accepted = false;
        QObject::connect(&socket, &QAbstractSocket::connected, [&accepted, set = settled.setter()] {
            accepted = true;
            set();
        });
        // Success and refusal both set the event, so a refused connection does not use up the
        // remaining time; accepted tells them apart.
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, settled.setter());
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        co_await settled.wait(remaining);
        if (accepted) {
            socket.abort();
            co_return;
        }
        socket.abort();
        // A closed local port usually refuses at once; the pause keeps the loop from spinning
        // until the core listens.
        co_await sleepPrecisely(std::min(poll, remaining));
    }
}

void VpnConnectionService::startTrafficPolling()
{
    stopTrafficPolling();
    // Each session counts from its own first reading, so nothing may carry over from the one
    // before.
    m_baselineSample.reset();
    m_previousSample.reset();
    m_previousSampleAt.reset();
    m_pollTimer = std::make_unique<QTimer>();
    m_pollTimer->setInterval(m_timing.pollInterval);
    // Read after stopTrafficPolling() has raised the number, so the ticks of this timer carry the
    // new session.
    const quint64 session = m_pollSession;
    QObject::connect(m_pollTimer.get(), &QTimer::timeout, this, [this, session] { pollTraffic(session); });
    m_pollTimer->start();
}

void VpnConnectionService::stopTrafficPolling()
{
    // A stats query still running when polling stops publishes nothing.
    ++m_pollSession;
    m_pollTimer.reset();
}

QCoro::Task<> VpnConnectionService::pollTraffic(quint64 session)
{
    QPointer<VpnConnectionService> self(this);
    // Held here so the engine outlives the query even if a teardown drops m_engine meanwhile.
    std::shared_ptr<VpnEngine> engine = m_engine;
    if (!engine)
        co_return;
    std::optional<TrafficSample> sample = co_await engine->sampleTraffic();
    // The session may have ended during the query. A missing sample changes nothing: the last
    // figures stay and the next tick tries again.
    if (!self || session != m_pollSession || !sample)
        co_return;
    // The first reading is its own baseline, so a session starts at 0 bytes and the health check's
    // traffic before it is left out.
    if (!m_baselineSample)
        m_baselineSample = sample;
    // Taken once the answer is in, so the interval runs from reading to reading and includes the
    // time the query took.
    const QDateTime at = now();
    std::optional<qint64> elapsed;
    if (m_previousSample && m_previousSampleAt)
        elapsed = m_previousSampleAt->msecsTo(at);
    const VpnSessionStats::Counters counters = trafficCounters(*m_baselineSample, m_previousSample, elapsed, *sample);
    m_previousSample = sample;
    m_previousSampleAt = at;
    m_stats = m_stats.copyWith(counters);
    emit statsChanged(m_stats);
}

VpnSessionStats::Counters VpnConnectionService::trafficCounters(const TrafficSample &baseline,
                                                                const std::optional<TrafficSample> &previous,
                                                                std::optional<qint64> millisecondsSincePrevious,
                                                                const TrafficSample &sample)
{
    VpnSessionStats::Counters counters;
    counters.downloadBytes = difference(sample.downlink, baseline.downlink);
    counters.uploadBytes = difference(sample.uplink, baseline.uplink);
    // The default clock is wall time and can stand still or jump back. Without a positive interval
    // the speeds stay unset, which also avoids a division by zero.
    if (previous && millisecondsSincePrevious && *millisecondsSincePrevious > 0) {
        const double seconds = double(*millisecondsSincePrevious) / 1000.0;
        // 4000 bytes more after 2000 ms gives 2000 per second; a counter that fell, as after a
        // restart of the core, gives 0. Working in double keeps the subtraction from overflowing.
        const auto speed = [seconds](qint64 later, qint64 earlier) {
            const double perSecond = (double(later) - double(earlier)) / seconds;
            return qint64(std::clamp(perSecond, 0.0, double(VpnConnectionService::kCounterLimit)));
        };
        counters.downloadSpeed = speed(sample.downlink, previous->downlink);
        counters.uploadSpeed = speed(sample.uplink, previous->uplink);
    }
    return counters;
}

void VpnConnectionService::handleEngineExit(const VpnEngine *engine, int exitCode)
{
    Q_UNUSED(exitCode);
    // Only the current attempt's core counts; stopped engines do not report anyway.
    if (m_engine.get() != engine)
        return;
    // An exit after the user has disconnected must not bring the tunnel back.
    if (m_userDisconnected || m_state == VpnConnectionState::disconnected)
        return;
    stopTrafficPolling();
    // The reconnect takes over: an attempt still checking this core's tunnel stands down.
    const quint64 attempt = ++m_attempt;
    // Not awaited: the coroutine runs on its own, and this handler returns at its first wait.
    attemptAutoReconnect(attempt);
}

QCoro::Task<> VpnConnectionService::attemptAutoReconnect(quint64 attempt)
{
    QPointer<VpnConnectionService> self(this);
    if (!m_currentServer || !m_currentSettings)
        co_return;
    // Copied, because a teardown during the delay clears the members.
    const VpnServer server = *m_currentServer;
    const AppSettings settings = *m_currentSettings;
    // The count grows when a core dies by itself, also while a reconnect is still checking it, and
    // that exit leads back here. A reconnect that fails for another reason ends in failAttempt()
    // and is not tried again.
    if (m_reconnectAttempts < kMaxReconnectAttempts) {
        ++m_reconnectAttempts;
        setState(VpnConnectionState::reconnecting);
        // Nothing is torn down for the delay, so the system proxy stays on until the new core
        // takes over.
        co_await sleepPrecisely(m_timing.reconnectDelay);
        if (!self || m_userDisconnected || superseded(attempt))
            co_return;
        try {
            co_await startInternal(server, settings, attempt);
        } catch (const std::exception &) {
            // Already reported through errorOccurred; the state is error.
        }
        co_return;
    }
    // Out of tries: as in failAttempt(), an armed kill switch leaves the proxy on and the state
    // becomes blocked instead of error.
    const bool block = m_killSwitchArmed;
    co_await teardown(block);
    if (!self || superseded(attempt))
        co_return;
    setState(block ? VpnConnectionState::blocked : VpnConnectionState::error);
    emit errorOccurred(kGaveUpMessage);
}

QDateTime VpnConnectionService::now() const
{
    return m_deps.clock();
}

}  // namespace pelq
