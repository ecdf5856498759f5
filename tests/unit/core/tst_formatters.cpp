/*
 * Pins the exact texts that the formatters give for byte counts, speeds and durations, mostly at
 * the values where the unit or the number of decimals changes. It also checks how session
 * statistics derive their duration from the start time, and that a copy with new counters keeps
 * the other fields.
 */
#include "core/utils/formatters.h"
#include "domain/models/vpn_session_stats.h"

#include <QtTest>

using namespace pelq;
using namespace std::chrono;

class TestFormatters : public QObject {
    Q_OBJECT
private slots:
    void bytes_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        const qint64 kb = 1024;
        QTest::addRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::addRow("largest bytes") << qint64(1023) << QStringLiteral("1023 B");
        QTest::addRow("one KB") << kb << QStringLiteral("1.0 KB");
        // 1280 / 1024 is exactly 1.25, a tie that rounding half to even would turn into 1.2.
        QTest::addRow("exact half rounds up") << qint64(1280) << QStringLiteral("1.3 KB");
        // 10239 / 1024 is about 9.999. Being below ten it gets one decimal, and rounding then
        // makes it 10.0, while 10240 in the next row prints without a decimal.
        QTest::addRow("decimal test before rounding") << qint64(10239) << QStringLiteral("10.0 KB");
        QTest::addRow("ten KB") << qint64(10240) << QStringLiteral("10 KB");
        QTest::addRow("one MB") << kb * kb << QStringLiteral("1.0 MB");
        QTest::addRow("1023 KB") << 1023 * kb << QStringLiteral("1023 KB");
        QTest::addRow("one TB") << kb * kb * kb * kb << QStringLiteral("1.0 TB");
        // 1024 to the fifth power would fill a further unit, but the text stays in TB and the
        // number grows past 1023.
        QTest::addRow("TB is the largest unit") << kb * kb * kb * kb * kb << QStringLiteral("1024 TB");
        QTest::addRow("1.5 GB") << kb * kb * kb * 3 / 2 << QStringLiteral("1.5 GB");
        // 10189 / 1024 is about 9.9502, just past the tie, so one decimal gives 10.0; 10188 would
        // still give 9.9.
        QTest::addRow("9.95 KB rounds to 10.0") << qint64(10189) << QStringLiteral("10.0 KB");
    }
    void bytes()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(Formatters::bytes(count), text);
    }

    void speed()
    {
        QCOMPARE(Formatters::speed(1536), QStringLiteral("1.5 KB/s"));
        QCOMPARE(Formatters::speed(0), QStringLiteral("0 B/s"));
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << QStringLiteral("00:00");
        QTest::addRow("59 s") << qint64(59) << QStringLiteral("00:59");
        QTest::addRow("just under an hour") << qint64(3599) << QStringLiteral("59:59");
        QTest::addRow("one hour") << qint64(3600) << QStringLiteral("01:00:00");
        QTest::addRow("3725 s") << qint64(3725) << QStringLiteral("01:02:05");
        QTest::addRow("hours not reduced modulo 24") << qint64(100 * 3600) << QStringLiteral("100:00:00");
    }
    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // Adds 999,999 microseconds to each row, so the formatter must cut off the fraction:
        // 59.999999 s still reads 00:59 and must not round up to 01:00.
        QCOMPARE(Formatters::duration(microseconds(seconds * 1'000'000 + 999'999)), text);
    }

    void sessionDuration()
    {
        // Statistics without a start time count as a session of zero length.
        const VpnSessionStats empty;
        QCOMPARE(empty.sessionDuration(), microseconds::zero());
        QCOMPARE(Formatters::duration(empty.sessionDuration()), QStringLiteral("00:00"));

        VpnSessionStats running;
        const QDateTime start(QDate(2026, 3, 1), QTime(10, 0));
        running.startedAt = start;
        // Passing the end time explicitly keeps the result independent of the clock: 10:00:00 to
        // 11:02:05 is 3725 s.
        QCOMPARE(running.sessionDuration(start.addSecs(3725)), microseconds(3725LL * 1'000'000));
    }

    void sessionCountersCopy()
    {
        VpnSessionStats stats;
        stats.publicIp = QStringLiteral("203.0.113.7");
        stats.country = QStringLiteral("Germany");
        stats.startedAt = QDateTime::currentDateTime();
        // Names just the four counters; the fields left out must come through from the source
        // object unchanged.
        const auto next =
            stats.copyWith({.downloadBytes = 10, .uploadBytes = 20, .downloadSpeed = 3, .uploadSpeed = 4});
        QCOMPARE(next.publicIp, stats.publicIp);
        QCOMPARE(next.country, stats.country);
        QCOMPARE(next.startedAt, stats.startedAt);
        QCOMPARE(next.downloadBytes, 10);
        QCOMPARE(next.uploadSpeed, 4);
    }
};

QTEST_GUILESS_MAIN(TestFormatters)
#include "tst_formatters.moc"
