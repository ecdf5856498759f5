// Typing into the servers screen's search over 10,000 servers: filtering and rebuilding the
// sections per keystroke, beside its floor, a bare loop of QString::contains over the same
// pre-lowered search keys.
#include "features/servers/server_sections_model.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

using namespace pelq;

namespace {

// Already in lower case, because QString::contains is case-sensitive by default and the floor loop
// looks these up in lowered keys.
const QStringList kKeystrokes = {QStringLiteral("г"), QStringLiteral("ге"), QStringLiteral("гер"), QStringLiteral("nl"),
                                 QStringLiteral("vless")};

// Fields repeat by index, so each run gets the same list. Country and city share a period of five
// and stay paired, while the protocol has a period of four: server 7 is in Helsinki, Финляндия,
// with Shadowsocks.
VpnServerList manyServers(int count)
{
    const QStringList countries = {QStringLiteral("Германия"), QStringLiteral("Нидерланды"),
                                   QStringLiteral("Финляндия"), QStringLiteral("Польша"), QStringLiteral("Турция")};
    const QStringList cities = {QStringLiteral("Frankfurt"), QStringLiteral("Amsterdam"), QStringLiteral("Helsinki"),
                                QStringLiteral("Warsaw"), QStringLiteral("Istanbul")};
    const QStringList protocols = {QStringLiteral("VLESS"), QStringLiteral("VMess"), QStringLiteral("Trojan"),
                                   QStringLiteral("Shadowsocks")};
    VpnServerList servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        VpnServer s;
        s.id = QStringLiteral("server-%1").arg(i);
        s.name = QStringLiteral("%1 | Node %2").arg(cities[i % cities.size()]).arg(i);
        s.countryName = countries[i % countries.size()];
        s.city = cities[i % cities.size()];
        s.protocol = protocols[i % protocols.size()];
        // Sparse favourites: 104 of 10,000 servers, at 0, 97, 194 and so on.
        s.isFavorite = i % 97 == 0;
        servers.append(s);
    }
    return servers;
}

void BM_SectionsPerKeystroke(benchmark::State &state)
{
    AsyncCell<VpnServerList> list;
    ValueCell<VpnServerList> recent;
    ValueCell<std::optional<VpnServer>> selected;
    const VpnServerList servers = manyServers(int(state.range(0)));
    // The cells are filled before the models are built on them, so this setup falls outside both
    // timers.
    list.setData(servers);
    recent.set(servers.mid(0, 8));
    ServerListModel model(list);
    ServerSectionsModel sections(model, recent, selected);

    // The floor: the same queries over keys lowered once.
    QStringList keys;
    // Keys are built before the floor's timer starts, so the floor holds the substring search
    // alone.
    for (const VpnServer &server : servers)
        keys.append(ServerSectionsModel::searchKey(server));
    QElapsedTimer floorTimer;
    floorTimer.start();
    qsizetype floorMatches = 0;
    constexpr int kFloorRounds = 20;
    for (int round = 0; round < kFloorRounds; ++round) {
        for (const QString &query : kKeystrokes) {
            for (const QString &key : std::as_const(keys))
                floorMatches += key.contains(query);
        }
    }
    // Using the sum keeps the compiler from dropping the floor loop as dead code.
    benchmark::DoNotOptimize(floorMatches);
    // Divided by 20 rounds times 5 queries: a total of 250 ms would give 2.5 ms per keystroke.
    const double floorMs = double(floorTimer.nsecsElapsed()) / 1e6 / (kFloorRounds * kKeystrokes.size());

    QElapsedTimer typing;
    typing.start();
    for (auto _ : state) {
        for (const QString &query : kKeystrokes) {
            // Neighbouring queries differ, also when the list wraps from the last to the first, so
            // no keystroke repeats the query already set.
            sections.setQuery(query);
            benchmark::DoNotOptimize(sections.rowCount());
        }
    }
    // One iteration types all five queries, so 3 iterations count as 15 keystrokes.
    const double keystrokes = double(state.iterations() * kKeystrokes.size());
    const double perKeystrokeMs = double(typing.nsecsElapsed()) / 1e6 / keystrokes;
    state.counters["ms_per_keystroke"] = perKeystrokeMs;
    state.counters["floor_ms_per_keystroke"] = floorMs;
    state.counters["ratio_to_floor"] = perKeystrokeMs / floorMs;
}
BENCHMARK(BM_SectionsPerKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
