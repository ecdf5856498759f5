#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace pelq {

// One tunnel session as published to the screens. The default value is the empty record.
struct VpnSessionStats {
    std::optional<QString> publicIp;
    std::optional<QString> country;
    std::optional<QDateTime> startedAt;
    qint64 downloadBytes = 0;
    qint64 uploadBytes = 0;
    qint64 downloadSpeed = 0;
    qint64 uploadSpeed = 0;

    struct Counters {
        qint64 downloadBytes = 0;
        qint64 uploadBytes = 0;
        qint64 downloadSpeed = 0;
        qint64 uploadSpeed = 0;
    };
    // Same session, new counters.
    VpnSessionStats copyWith(const Counters &counters) const;

    // Zero without a start time; otherwise now minus the start time.
    std::chrono::microseconds sessionDuration(const QDateTime &now = QDateTime::currentDateTime()) const;

    bool operator==(const VpnSessionStats &) const = default;
};

// The core's cumulative byte counters of the outbound tagged "proxy", read in one query.
struct TrafficSample {
    qint64 downlink = 0;
    qint64 uplink = 0;

    bool operator==(const TrafficSample &) const = default;
};

}  // namespace pelq
