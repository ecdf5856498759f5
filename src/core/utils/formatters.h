#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace pelq::Formatters {

// 1280 -> "1.3 KB"; the largest unit is TB.
QString bytes(qint64 count);
// bytes(rate) + "/s".
QString speed(qint64 bytesPerSecond);
// "mm:ss", or "hh:mm:ss" from one hour on (hours not reduced modulo 24).
QString duration(std::chrono::microseconds duration);

// "87 ms", or "—" while unmeasured.
QString latency(std::optional<int> milliseconds);

// The local calendar date in Russian with the month in the genitive: "5 марта 2026".
QString russianDate(const QDateTime &moment);

// Fixed-point text of value with the given decimals, exact halves rounded up (away from
// zero for positive values), as JavaScript's toFixed does.
QString toFixedHalfUp(double value, int decimals);

}  // namespace pelq::Formatters
