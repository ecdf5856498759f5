#include "data/servers/ping_service.h"

#include "core/utils/async_primitives.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace pelq {
namespace {

// What the workers of one measureAll share; each update is one step between two waits.
struct ProbeRun {
    VpnServerList servers;
    QList<std::optional<VpnServer>> results;
    qsizetype cursor = 0;
};

// Stops taking indexes once the service is gone; the probe in flight ends on its own.
QCoro::Task<> probeWorker(PingService &service, std::weak_ptr<const bool> serviceAlive, std::shared_ptr<ProbeRun> run)
{
    while (!serviceAlive.expired() && run->cursor < run->servers.size()) {
        const qsizetype index = run->cursor++;
        VpnServer probed = co_await service.measureServer(run->servers.at(index));
        run->results[index] = std::move(probed);
    }
}

bool hasLowTag(const VpnServer &server)
{
    return std::any_of(server.tags.cbegin(), server.tags.cend(),
                       [](const QString &tag) { return tag.toLower().contains(QLatin1String("low")); });
}

}  // namespace

QCoro::Task<VpnServerList> PingService::measureAll(VpnServerList servers)
{
    if (servers.isEmpty())
        co_return servers;
    auto run = std::make_shared<ProbeRun>();
    run->servers = servers;
    run->results.resize(servers.size());

    const qsizetype workerCount = std::min<qsizetype>(kMaxProbesInFlight, servers.size());
    std::vector<QCoro::Task<>> workers;
    workers.reserve(workerCount);
    for (qsizetype i = 0; i < workerCount; ++i)
        workers.push_back(probeWorker(*this, m_alive, run));
    for (const QCoro::Task<> &worker : workers)
        co_await worker;

    VpnServerList measured;
    measured.reserve(servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i)
        measured.append(run->results.at(i).value_or(servers.at(i)));
    co_return measured;
}

QCoro::Task<VpnServer> PingService::measureServer(VpnServer server)
{
    const std::optional<int> latency = co_await measureHost(server.host, server.port);
    VpnServer::Changes changes;
    changes.latencyMs = latency;
    changes.clearLatency = !latency.has_value();
    VpnServer probed = server.copyWith(changes);
    co_return probed;
}

QCoro::Task<std::optional<int>> PingService::measureHost(QString host, int port)
{
    if (host.isEmpty() || port < 1 || port > 65535)
        co_return std::nullopt;

    QElapsedTimer stopwatch;
    stopwatch.start();

    // Declared before the socket, so the socket and its connections go first.
    AsyncEvent settled;
    AsyncEvent closed;
    std::optional<int> elapsedMs;
    bool closeFailed = false;
    auto socket = std::make_unique<QTcpSocket>();
    // The probe measures the direct path to the server, whatever proxy the machine has.
    socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket.get(), &QAbstractSocket::connected, [&elapsedMs, &stopwatch, set = settled.setter()] {
        elapsedMs = static_cast<int>(stopwatch.elapsed());
        set();
    });
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, closed.setter());
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred,
                     [&elapsedMs, &closeFailed, connecting = settled.setter(),
                      closing = closed.setter()](QAbstractSocket::SocketError error) {
                         if (!elapsedMs) {
                             connecting();
                             return;
                         }
                         // The server hanging up first is as good a close as ours.
                         closeFailed = error != QAbstractSocket::RemoteHostClosedError;
                         closing();
                     });
    // A server that drops the attempt gives no error until the system gives up; ours comes first.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, settled.setter());
    giveUp.start(m_probeTimeout);
    socket->connectToHost(host, static_cast<quint16>(port));
    co_await settled.wait();
    giveUp.stop();
    if (!elapsedMs) {
        socket->abort();
        co_return std::nullopt;
    }

    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        co_await closed.wait();
    if (closeFailed)
        co_return std::nullopt;
    const int latency = *elapsedMs;
    co_return latency;
}

std::optional<VpnServer> PingService::pickBest(const VpnServerList &servers)
{
    VpnServerList measured;
    std::copy_if(servers.cbegin(), servers.cend(), std::back_inserter(measured),
                 [](const VpnServer &server) { return server.latencyMs.has_value() && server.isSupported(); });
    // A server that did not answer would only fail the connect, slowly.
    if (measured.isEmpty())
        return std::nullopt;
    std::stable_sort(measured.begin(), measured.end(),
                     [](const VpnServer &a, const VpnServer &b) { return *a.latencyMs < *b.latencyMs; });
    const auto lowLoad = std::find_if(measured.cbegin(), measured.cend(), hasLowTag);
    return lowLoad != measured.cend() ? *lowLoad : measured.first();
}

}  // namespace pelq
