// A subscription of 20,000 servers with distinct hosts, from a local HTTPS panel to the servers
// list the window shows, with a local geo-IP stand-in; then the cached list read back as the
// next start reads it. The secure store is the per-user file (the store a machine without a
// keyring uses). Every host is on 127.0.0.0/8, so no probe leaves the machine.
// Counters: fetch to list shown, fetch to every location landed and cached, peak resident
// memory of that run, the cache read at the next start, the store file's size and the geo
// requests made. A second run reads back a cache of 300,000 servers.
#include "app/providers.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "data/storage/encrypted_server_cache.h"
#include "data/subscription/subscription_repository.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "platform/file_secure_store.h"
#include "qt_benchmark_main.h"
#include "test_tls.h"

#include "allowed_host.h"

#include <benchmark/benchmark.h>

#include <ctime>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

using namespace pelq;

namespace {

constexpr int kServers = 20000;
constexpr qint64 kWaitLimitMs = 180000;

QString hostOf(int i)
{
    return QStringLiteral("127.%1.%2.%3").arg(1 + i / 65536).arg((i / 256) % 256).arg(i % 256);
}

QByteArray subscriptionBody()
{
    QByteArray body;
    body.reserve(kServers * 200);
    for (int i = 0; i < kServers; ++i) {
        body += "vless://0f6e2c9a-8d1b-4c7e-9a55-3b2d1e0f4a6" + QByteArray::number(i % 10) + "@" + hostOf(i).toLatin1()
                + ":443?type=tcp&security=reality&pbk=Vd3pQx0pN6bW1p8gk2QwZtS9b7tFJmXy8u4mN0rLh1Q&sid=6ba85179"
                  "&sni=www.example.com&fp=chrome&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20"
                + QByteArray::number(i) + "\n";
    }
    return body;
}

// The geo-IP stand-in: keeps its connections open, as the real service does, and answers every
// lookup with success and the host as the address.
class KeepAliveGeo : public QTcpServer {
public:
    int requests = 0;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort())); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                const QByteArray target = buffer->left(buffer->indexOf('\n')).split(' ').value(1);
                buffer->remove(0, end + 4);
                ++requests;
                const QByteArray host = target.mid(6, target.indexOf('?') - 6);
                const QByteArray body = R"({"status":"success","country":"Germany","countryCode":"DE",)"
                                        R"("city":"Frankfurt","lat":50.11,"lon":8.68,"query":")"
                                        + host + "\"}";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// Peak resident memory since the last reset, in MB.
double peakResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// CPU time of the whole process so far, in ms: beside the wall times on a busy machine.
double processCpuMs()
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// Runs the event loop until done() holds; false after the limit.
template <typename Done>
bool waitUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kWaitLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void bigSubscription(benchmark::State &state)
{
    test::allowLoopbackPanel();
    const QByteArray body = subscriptionBody();
    test::LocalHttpServer panel;
    panel.useTls();
    panel.setHandler([&body](const test::RecordedRequest &) { return test::ScriptedResponse::text(200, body); });
    KeepAliveGeo geo;
    if (!panel.start() || !geo.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("cannot start the local panel or geo service");
        return;
    }

    double listShownMs = 0, listShownCpuMs = 0, locatedMs = 0, peakMb = 0, cacheReadMs = 0, cacheReadCpuMs = 0,
           storeFileMb = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        const QString storePath = home.filePath(QStringLiteral("secure_store.json"));
        auto preferences = std::make_shared<test::MemoryPreferenceStore>();
        const AppSettings settings = AppSettings{}.copyWith(
            {.autoUpdateSubscription = false, .subscriptionUrl = panel.url(QStringLiteral("/sub/big")).toString()});
        preferences->values.insert(QStringLiteral("pelq_settings_v1"), json::compact(settings.toJson()));
        geo.requests = 0;

        resetPeakResident();
        QElapsedTimer clock;
        clock.start();
        const double cpuAtStart = processCpuMs();
        {
            AppProviders providers(PlatformServices{.preferences = preferences,
                                                    .secureStore = std::make_shared<FileSecureStore>(storePath),
                                                    .subscriptionTls = test::TestTls::shared().clientConfiguration(),
                                                    .geoLookupUrl = geo.url()});
            ServersNotifier &servers = providers.serversProvider();
            const auto shown = [&] {
                const auto &list = servers.state().value();
                return list && list->size() == kServers;
            };
            if (!waitUntil(shown)) {
                state.SkipWithError("the list was not shown in time");
                return;
            }
            listShownMs = double(clock.nsecsElapsed()) / 1e6;
            listShownCpuMs = processCpuMs() - cpuAtStart;
            // The subscription state is set once the located list is cached.
            if (!waitUntil([&] { return providers.subscriptionInfoProvider().get().has_value(); })) {
                state.SkipWithError("the locations did not land in time");
                return;
            }
            locatedMs = double(clock.nsecsElapsed()) / 1e6;
            peakMb = peakResidentMb();
        }
        storeFileMb = double(QFileInfo(storePath).size()) / (1024.0 * 1024.0);

        // The next start: a new store object over the same file, the cache read once.
        SubscriptionRepository nextStart(std::make_shared<FileSecureStore>(storePath));
        QElapsedTimer readClock;
        readClock.start();
        const double cpuBeforeRead = processCpuMs();
        const VpnServerList cached = blockingWait(nextStart.loadCached());
        cacheReadMs = double(readClock.nsecsElapsed()) / 1e6;
        cacheReadCpuMs = processCpuMs() - cpuBeforeRead;
        if (cached.size() != kServers || !cached.first().ipAddress) {
            state.SkipWithError("the cache did not read back the located list");
            return;
        }
    }
    state.counters["list_shown_ms"] = listShownMs;
    state.counters["list_shown_cpu_ms"] = listShownCpuMs;
    state.counters["all_located_ms"] = locatedMs;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["cache_read_ms"] = cacheReadMs;
    state.counters["cache_read_cpu_ms"] = cacheReadCpuMs;
    state.counters["store_file_mb"] = storeFileMb;
    state.counters["geo_requests"] = geo.requests;
}

// The cache alone at the size of the largest lists met (300,000 servers): written once, then
// read back as a start reads it, with the peak memory of the read and the store file's size.
void hugeCacheReadBack(benchmark::State &state)
{
    const int count = int(state.range(0));
    VpnServerList servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        VpnServer server;
        server.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        server.name = QStringLiteral("Germany %1").arg(i);
        server.countryCode = QStringLiteral("de");
        server.countryName = QStringLiteral("Germany");
        server.city = QStringLiteral("Frankfurt");
        server.protocol = QStringLiteral("VLESS");
        server.host = hostOf(i);
        server.port = 443;
        server.shareUri =
            QStringLiteral("vless://0f6e2c9a-8d1b-4c7e-9a55-3b2d1e0f4a60@%1:443?type=tcp&security=reality"
                           "&pbk=Vd3pQx0pN6bW1p8gk2QwZtS9b7tFJmXy8u4mN0rLh1Q&sid=6ba85179&sni=www.example.com"
                           "&fp=chrome&flow=xtls-rprx-vision#Germany%20%2")
                .arg(server.host)
                .arg(i);
        server.ipAddress = server.host;
        server.latitude = 50.11;
        server.longitude = 8.68;
        servers.append(server);
    }
    QTemporaryDir home;
    const QString storePath = home.filePath(QStringLiteral("secure_store.json"));
    blockingWait(EncryptedServerCache(std::make_shared<FileSecureStore>(storePath)).write(servers));
    servers.clear();

    double readMs = 0, peakMb = 0;
    for (auto _ : state) {
        resetPeakResident();
        QElapsedTimer clock;
        clock.start();
        const VpnServerList cached =
            blockingWait(EncryptedServerCache(std::make_shared<FileSecureStore>(storePath)).read());
        readMs = double(clock.nsecsElapsed()) / 1e6;
        peakMb = peakResidentMb();
        if (cached.size() != count) {
            state.SkipWithError("the cache did not read back");
            return;
        }
    }
    state.counters["cache_read_ms"] = readMs;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["store_file_mb"] = double(QFileInfo(storePath).size()) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(bigSubscription)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(hugeCacheReadBack)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1);

PELQ_QT_BENCHMARK_MAIN(QCoreApplication)
