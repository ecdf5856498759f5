/*
 * Turns byte counts, durations, latencies and dates into display text. speed builds on bytes, and
 * bytes leaves its rounding to toFixedHalfUp, which works on decimal digits instead of
 * floating-point arithmetic. The other functions stand alone.
 */
#include "core/utils/formatters.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pelq::Formatters {

QString toFixedHalfUp(double value, int decimals)
{
    // printf rounds an exact tie to even; take more digits than the binary value can hold
    // so the text is exact, then round that decimal text half up.
    std::array<char, 512> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.60f", std::fabs(value));
    QByteArray digits(buffer.data());
    const qsizetype point = digits.indexOf('.');
    const qsizetype cut = decimals > 0 ? point + 1 + decimals : point;
    // Looks at the first dropped digit, so decimals must lie between 0 and 59 for the 60 digits
    // printed above.
    const bool roundUp = digits.at(point + 1 + decimals) >= '5';
    QByteArray kept = digits.left(cut);
    if (roundUp) {
        // Carries from the right, passing over the point: 9.96 with one decimal keeps "9.9", turns
        // both nines to zeros, runs off the front and becomes "10.0".
        qsizetype i = kept.size() - 1;
        for (; i >= 0; --i) {
            if (kept[i] == '.')
                continue;
            if (kept[i] == '9') {
                kept[i] = '0';
                continue;
            }
            ++kept[i];
            break;
        }
        if (i < 0)
            kept.prepend('1');
    }
    // The sign is added only if a non-zero digit is left, so -0.04 with one decimal gives "0.0",
    // not "-0.0".
    const bool nonZero = std::any_of(kept.cbegin(), kept.cend(), [](char c) { return c >= '1' && c <= '9'; });
    if (value < 0 && nonZero)
        kept.prepend('-');
    return QString::fromLatin1(kept);
}

QString bytes(qint64 count)
{
    static const std::array<QString, 5> units = {QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"),
                                                 QStringLiteral("GB"), QStringLiteral("TB")};
    double value = static_cast<double>(count);
    std::size_t unit = 0;
    while (value >= 1024 && unit < units.size() - 1) {
        value /= 1024;
        ++unit;
    }
    // Decided before rounding: 10200 bytes are 9.96 KB, still below 10, and print as "10.0 KB",
    // while 10240 print as "10 KB".
    const int decimals = (value >= 10 || unit == 0) ? 0 : 1;
    return toFixedHalfUp(value, decimals) + QLatin1Char(' ') + units[unit];
}

QString speed(qint64 bytesPerSecond)
{
    return bytes(bytesPerSecond) + QStringLiteral("/s");
}

QString duration(std::chrono::microseconds duration)
{
    using namespace std::chrono;
    // Fractions of a second are cut off, not rounded: 59.9 seconds show as "00:59".
    const auto totalSeconds = duration_cast<seconds>(duration).count();
    const auto hours = totalSeconds / 3600;
    const auto minutes = (totalSeconds / 60) % 60;
    const auto secs = totalSeconds % 60;
    const auto pad = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours > 0)
        return pad(hours) + QLatin1Char(':') + pad(minutes) + QLatin1Char(':') + pad(secs);
    return pad(minutes) + QLatin1Char(':') + pad(secs);
}

QString latency(std::optional<int> milliseconds)
{
    if (!milliseconds)
        return QStringLiteral("—");
    return QString::number(*milliseconds) + QStringLiteral(" ms");
}

// The conversion to local time must come before date(), since around midnight the local day can
// differ from the one stored in moment.
QString russianDate(const QDateTime &moment)
{
    // The locale's format-context month names are the genitive forms.
    return QLocale(QLocale::Russian).toString(moment.toLocalTime().date(), QStringLiteral("d MMMM yyyy"));
}

}  // namespace pelq::Formatters
