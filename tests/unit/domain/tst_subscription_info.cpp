/*
 * Checks how many whole days a subscription has left and when it counts as expiring soon, against
 * a fixed current time.
 */
#include "domain/models/subscription_info.h"

#include <QtTest>

using namespace pelq;

class TestSubscriptionInfo : public QObject {
    Q_OBJECT
private slots:
    void daysRemaining_data()
    {
        QTest::addColumn<qint64>("offsetHours");
        QTest::addColumn<QVariant>("days");  // null QVariant for none
        QTest::addColumn<bool>("expiringSoon");
        // A past date gives 0, not a negative count, and still counts as expiring soon.
        QTest::addRow("passed yesterday") << qint64(-24) << QVariant(0) << true;
        QTest::addRow("in 12 hours") << qint64(12) << QVariant(0) << true;
        // Part days are cut off: 60 hours are 2.5 days and give 2. At 72 hours the count is 3 and
        // the warning is off.
        QTest::addRow("in 2.5 days") << qint64(60) << QVariant(2) << true;
        QTest::addRow("in 3 days") << qint64(72) << QVariant(3) << false;
        // Dates this far off, 10001 days back or 36501 days ahead, give no count and no warning.
        QTest::addRow("far past") << qint64(-24 * 10001) << QVariant() << false;
        QTest::addRow("far future") << qint64(24 * 36501) << QVariant() << false;
    }
    void daysRemaining()
    {
        QFETCH(qint64, offsetHours);
        QFETCH(QVariant, days);
        QFETCH(bool, expiringSoon);
        const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
        SubscriptionInfo info;
        info.expiresAt = now.addSecs(offsetHours * 3600);
        const auto remaining = info.daysRemaining(now);
        QCOMPARE(remaining.has_value(), days.isValid());
        if (remaining)
            QCOMPARE(*remaining, days.toInt());
        QCOMPARE(info.isExpiringSoon(now), expiringSoon);
    }

    void noExpiry()
    {
        SubscriptionInfo info;
        // Without an expiry date there is no count, which differs from 0 days left.
        QCOMPARE(info.daysRemaining(), std::nullopt);
        QVERIFY(!info.isExpiringSoon());
        QCOMPARE(info.copyWith(7).serverCount, 7);
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionInfo)
#include "tst_subscription_info.moc"
