#pragma once

#include "domain/models/vpn_session_stats.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

namespace pelq {

class AppProviders;

// The download and upload speeds of one session's last samples, oldest first.
class SpeedHistory {
public:
    static constexpr int kCapacity = 120;
    struct Sample {
        qint64 download = 0;
        qint64 upload = 0;
    };

    void push(Sample sample);
    void clear();
    int size() const { return m_count; }
    // Oldest first.
    std::vector<Sample> samples() const;

private:
    Sample m_ring[kCapacity];
    int m_start = 0;
    int m_count = 0;
};

// The statistics screen: session figures, favourites and the speed chart, changed only by
// the session statistics and server list cells.
class StatisticsView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY statsChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY statsChanged)
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY statsChanged)
    // Speeds scaled to 0..1 of the chart's top, oldest first.
    Q_PROPERTY(QVariantList downloadPoints READ downloadPoints NOTIFY statsChanged)
    Q_PROPERTY(QVariantList uploadPoints READ uploadPoints NOTIFY statsChanged)
    Q_PROPERTY(QString downloadSpeedText READ downloadSpeedText NOTIFY statsChanged)
    Q_PROPERTY(QString uploadSpeedText READ uploadSpeedText NOTIFY statsChanged)
    Q_PROPERTY(QString serverCountText READ serverCountText NOTIFY serversChanged)
    // Maps with name, location, latencyLabel and latencyTone.
    Q_PROPERTY(QVariantList favourites READ favourites NOTIFY serversChanged)

public:
    static constexpr int kMaxFavourites = 5;
    explicit StatisticsView(AppProviders &providers, QObject *parent = nullptr);

    QString trafficText() const { return m_traffic; }
    QString durationText() const { return m_duration; }
    bool sessionActive() const { return m_session.has_value(); }
    QVariantList downloadPoints() const;
    QVariantList uploadPoints() const;
    QString downloadSpeedText() const;
    QString uploadSpeedText() const;
    QString serverCountText() const { return QString::number(m_serverCount); }
    QVariantList favourites() const { return m_favourites; }
    const SpeedHistory &history() const { return m_history; }

signals:
    void statsChanged();
    void serversChanged();

private:
    void takeStats(const VpnSessionStats &stats);
    void takeServers();
    QVariantList points(bool download) const;

    AppProviders &m_providers;
    QString m_traffic;
    QString m_duration;
    std::optional<QDateTime> m_session;
    SpeedHistory m_history;
    int m_serverCount = 0;
    QVariantList m_favourites;
};

}  // namespace pelq
