// From "connecting" to "connected" with the stand-in core: connect, disconnect, again. The
// public-IP lookup is a local HTTPS server reached through the core; the desktop proxy is the
// real GNOME setting only under the test services (their own dconf), otherwise left alone.
// Counters: the median, fastest and slowest connect, and the spread (slowest - fastest).
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "data/vpn/config/local_inbounds.h"
#include "data/vpn/vpn_connection_service.h"
#include "local_http_server.h"
#include "platform/app_paths.h"
#include "platform/process_command_runner.h"
#include "platform/process_killer.h"
#include "platform/system_proxy_backend.h"
#include "qt_benchmark_main.h"
#include "test_tls.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace pelq;

namespace {

VpnServer loopbackServer()
{
    VpnServer server;
    server.id = QStringLiteral("bench");
    server.name = QStringLiteral("bench");
    server.host = QStringLiteral("127.0.0.1");
    server.port = 443;
    server.countryCode = QStringLiteral("de");
    server.shareUri =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=reality&pbk=k#bench");
    return server;
}

// The time of a connect is taken from the service's stateChanged signals, not from how long
// connect() blocks, so the samples cover only the span between the two states. The loop checks and
// collects them, and the counters come from the sorted samples.
void connectToConnected(benchmark::State &state)
{
    const auto endpoint =
        test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("assets/bin"));
    // QFile::copy does not create folders, so the mkpath above has to come first. The copy takes
    // the name build::coreFileName() gives, under the same home folder that is passed to
    // StandardAppPaths below.
    QFile::copy(QStringLiteral(PELQ_FAKE_CORE_PATH),
                home.filePath(QStringLiteral("assets/bin/") + build::coreFileName()));

    // Only the exact value "1" turns the desktop proxy on; an unset variable reads as an empty
    // string and selects NoSystemProxy.
    const bool realProxy = qEnvironmentVariable("PELQ_TEST_SERVICES") == u"1";
    VpnConnectionService::Dependencies dependencies;
    PublicIpService::Options options;
    options.ssl = test::TestTls::shared().clientConfiguration();
    dependencies.ipService = std::make_shared<PublicIpService>(
        QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(endpoint->url())}, options);
    auto paths = std::make_shared<StandardAppPaths>(QStringList{home.path()}, home.filePath(QStringLiteral("support")));
    dependencies.proxyService = std::make_shared<SystemProxyService>(
        realProxy ? createSystemProxyBackend(std::make_shared<ProcessCommandRunner>(), savedSystemProxyPath(*paths),
                                             QStringLiteral("GNOME"), local_inbounds::systemProxies())
                  : std::make_shared<NoSystemProxy>());
    dependencies.paths = paths;
    dependencies.processes = std::make_shared<SystemProcessKiller>();
    VpnConnectionService service(std::move(dependencies));

    QElapsedTimer clock;
    std::optional<qint64> connectingAt;
    std::vector<double> samples;
    // A connected state counts only after a connecting one has been seen. For example, connecting
    // at 2,000,000 ns and connected at 9,500,000 ns gives a sample of 7.5 ms.
    QObject::connect(&service, &VpnConnectionService::stateChanged, [&](VpnConnectionState s) {
        if (s == VpnConnectionState::connecting)
            connectingAt = clock.nsecsElapsed();
        else if (s == VpnConnectionState::connected && connectingAt)
            samples.push_back(double(clock.nsecsElapsed() - *connectingAt) / 1e6);
    });

    clock.start();
    const VpnServer server = loopbackServer();
    for (auto _ : state) {
        const size_t before = samples.size();
        blockingWait(service.connect(server, AppSettings{}));
        state.PauseTiming();
        // Exactly one new sample is expected per connect: none means connected was not reached,
        // and two would mean it was reported twice. Either ends the run.
        if (samples.size() != before + 1) {
            state.SkipWithError("the connect did not reach connected");
            break;
        }
        // The library wants seconds while samples hold milliseconds, so 7.5 becomes 0.0075.
        state.SetIterationTime(samples.back() / 1e3);
        // Every connect has to start from a disconnected service, and this teardown is kept out of
        // the timing.
        blockingWait(service.disconnect());
        state.ResumeTiming();
    }
    // Without samples, the median's indexing and front() and back() below would be out of range.
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // An even count has no middle element: with 30 samples this is the mean of samples[14] and
    // samples[15].
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    state.counters["median_ms"] = median;
    state.counters["min_ms"] = samples.front();
    state.counters["max_ms"] = samples.back();
    state.counters["spread_ms"] = samples.back() - samples.front();
    state.counters["target_ms"] = 500;
    state.counters["real_proxy"] = realProxy ? 1 : 0;
}

}  // namespace

// UseManualTime makes the library report the value given to SetIterationTime.
BENCHMARK(connectToConnected)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

PELQ_QT_BENCHMARK_MAIN(QCoreApplication)
