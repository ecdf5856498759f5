/*
 * Turns session statistics and the server list into ready-made texts and chart points. Each
 * statistics change refreshes the texts and, during a session, adds one speed sample to a
 * fixed-size ring that is emptied when the start time changes. The points and current speeds are
 * computed from that ring on request, whereas the favourites and server count are rebuilt whenever
 * the list cell changes.
 */
#include "features/statistics/statistics_view.h"

#include "app/providers.h"
#include "app/server_labels.h"
#include "core/utils/formatters.h"

#include <QVariantMap>

#include <algorithm>

namespace pelq {

void SpeedHistory::push(Sample sample)
{
    // While there is room the sample goes behind the newest. Once full, the oldest slot is
    // overwritten and the start moves on: sample 121 lands in slot 0 and the start becomes 1, so
    // reading runs 1 to 119, then 0.
    if (m_count < kCapacity) {
        m_ring[(m_start + m_count) % kCapacity] = sample;
        ++m_count;
    } else {
        m_ring[m_start] = sample;
        m_start = (m_start + 1) % kCapacity;
    }
}

void SpeedHistory::clear()
{
    // Old samples stay in the array, but with a count of zero none of them is read.
    m_start = 0;
    m_count = 0;
}

std::vector<SpeedHistory::Sample> SpeedHistory::samples() const
{
    std::vector<Sample> out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i)
        out.push_back(m_ring[(m_start + i) % kCapacity]);
    return out;
}

StatisticsView::StatisticsView(AppProviders &providers, QObject *parent) : QObject(parent), m_providers(providers)
{
    providers.sessionStatsProvider().listen(this, [this](const VpnSessionStats &stats) { takeStats(stats); });
    connect(&providers.serversProvider().state(), &CellNotifier::changed, this, [this] { takeServers(); });
    takeStats(providers.sessionStatsProvider().get());
    takeServers();
}

void StatisticsView::takeStats(const VpnSessionStats &stats)
{
    m_traffic = Formatters::bytes(stats.downloadBytes + stats.uploadBytes);
    m_duration = Formatters::duration(stats.sessionDuration());
    // A new start time is a new session: its chart starts empty.
    if (stats.startedAt != m_session)
        m_history.clear();
    m_session = stats.startedAt;
    // Without a session nothing is recorded, so the chart stays empty and both speeds read as
    // zero.
    if (m_session)
        m_history.push({stats.downloadSpeed, stats.uploadSpeed});
    emit statsChanged();
}

void StatisticsView::takeServers()
{
    const std::optional<VpnServerList> &servers = m_providers.serversProvider().state().value();
    m_serverCount = servers ? int(servers->size()) : 0;
    m_favourites.clear();
    if (servers) {
        for (const VpnServer &server : *servers) {
            if (!server.isFavorite)
                continue;
            m_favourites.append(
                QVariantMap{{QStringLiteral("serverId"), server.id},
                            {QStringLiteral("name"), server.name},
                            {QStringLiteral("location"), server.displayLocation()},
                            {QStringLiteral("latencyLabel"), server.latencyLabel()},
                            {QStringLiteral("latencyTone"), ServerLabels::latencyTone(server.latencyMs)}});
            // The first favourites in list order are kept; the server count above still covers the
            // whole list.
            if (m_favourites.size() == kMaxFavourites)
                break;
        }
    }
    emit serversChanged();
}

QVariantList StatisticsView::points(bool download) const
{
    const std::vector<SpeedHistory::Sample> samples = m_history.samples();
    // Starting at 1 avoids dividing by zero when all speeds are zero. Both lines share one top, so
    // they stay comparable: a single sample of 50 down and 200 up gives 0.25 and 1.0.
    qint64 top = 1;
    for (const auto &s : samples)
        top = std::max({top, s.download, s.upload});
    QVariantList out;
    out.reserve(int(samples.size()));
    for (const auto &s : samples)
        out.append(double(download ? s.download : s.upload) / double(top));
    return out;
}

QVariantList StatisticsView::downloadPoints() const
{
    return points(true);
}
QVariantList StatisticsView::uploadPoints() const
{
    return points(false);
}

QString StatisticsView::downloadSpeedText() const
{
    const auto samples = m_history.samples();
    return Formatters::speed(samples.empty() ? 0 : samples.back().download);
}

QString StatisticsView::uploadSpeedText() const
{
    const auto samples = m_history.samples();
    return Formatters::speed(samples.empty() ? 0 : samples.back().upload);
}

}  // namespace pelq
