// measureAll over 200 loopback servers beside its budget: ceil(200 / 8) connect round trips
// (one round trip measured here on the same listener) plus 50 ms.
#include "core/utils/blocking_wait.h"
#include "data/servers/ping_service.h"
#include "qt_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace pelq;

namespace {

constexpr int kServerCount = 200;

// Accepts and drops every connection at once, so the backlog never fills.
class DroppingListener : public QTcpServer {
public:
    DroppingListener()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                socket->deleteLater();
        });
    }
};

VpnServerList loopbackServers(int port)
{
    VpnServerList servers;
    for (int i = 0; i < kServerCount; ++i) {
        VpnServer server;
        server.id = QString::number(i);
        server.host = QStringLiteral("127.0.0.1");
        server.port = port;
        servers.append(server);
    }
    return servers;
}

void measureAll200(benchmark::State &state)
{
    DroppingListener listener;
    PingService ping;
    const VpnServerList servers = loopbackServers(listener.serverPort());

    // The budget's unit: one probe's wall time, averaged.
    QElapsedTimer roundTrips;
    roundTrips.start();
    constexpr int kRoundTripSamples = 50;
    for (int i = 0; i < kRoundTripSamples; ++i)
        blockingWait(ping.measureServer(servers.first()));
    const double roundTripMs = roundTrips.nsecsElapsed() / 1e6 / kRoundTripSamples;

    for (auto _ : state) {
        const VpnServerList measured = blockingWait(ping.measureAll(servers));
        benchmark::DoNotOptimize(measured);
    }
    state.counters["round_trip_ms"] = roundTripMs;
    state.counters["budget_ms"] =
        (kServerCount + PingService::kMaxProbesInFlight - 1) / PingService::kMaxProbesInFlight * roundTripMs + 50;
}

}  // namespace

BENCHMARK(measureAll200)->Unit(benchmark::kMillisecond)->UseRealTime();

PELQ_QT_BENCHMARK_MAIN(QCoreApplication)
