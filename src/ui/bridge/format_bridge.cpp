/*
 * Turns the loosely typed numbers QML passes into the integers and optionals the shared formatters
 * take. A count that is not finite becomes 0, but a latency that is not a number becomes none, so
 * a missing measurement does not read as 0 ms.
 */
#include "ui/bridge/format_bridge.h"

#include "app/server_labels.h"
#include "core/utils/formatters.h"

#include <cmath>

namespace pelq {
namespace {

// A whole number of milliseconds from QML, or none for null, undefined or not a number.
std::optional<int> latencyOf(const QVariant &value)
{
    bool ok = false;
    const double ms = value.toDouble(&ok);
    if (!value.isValid() || value.isNull() || !ok || !std::isfinite(ms))
        return std::nullopt;
    // Rounds to the nearest, halves away from zero: 86.5 becomes 87.
    return static_cast<int>(std::lround(ms));
}

qint64 countOf(double value)
{
    // Checked first because casting NaN or infinity to an integer is undefined. The cast drops the
    // fraction: 1.9 becomes 1.
    return std::isfinite(value) ? static_cast<qint64>(value) : 0;
}

}  // namespace

QString FormatBridge::bytes(double count)
{
    return Formatters::bytes(countOf(count));
}

QString FormatBridge::speed(double bytesPerSecond)
{
    return Formatters::speed(countOf(bytesPerSecond));
}

QString FormatBridge::duration(double seconds)
{
    return Formatters::duration(std::chrono::seconds(countOf(seconds)));
}

QString FormatBridge::date(const QDateTime &moment)
{
    return moment.isValid() ? Formatters::russianDate(moment) : QString();
}

QString FormatBridge::latencyLabel(const QVariant &latencyMs)
{
    return Formatters::latency(latencyOf(latencyMs));
}

QString FormatBridge::latencyTone(const QVariant &latencyMs)
{
    return ServerLabels::latencyTone(latencyOf(latencyMs));
}

}  // namespace pelq
