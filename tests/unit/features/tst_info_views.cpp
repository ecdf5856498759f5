// The subscription and statistics screens' views over the real container's cells, the
// Russian expiry date, and the support report's masking.
#include "app/providers.h"
#include "cached_list_container.h"
#include "features/statistics/statistics_view.h"
#include "features/subscription/subscription_view.h"
#include "features/support/support_report.h"

#include "core/utils/blocking_wait.h"
#include "core/utils/formatters.h"

#include <QtTest>

#include <time.h>

using namespace pelq;

namespace {

// Decodes explicitly as UTF-8, so the Cyrillic month names come out right whatever the system's
// locale is.
QStringList utf8List(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

// No time zone is given, so this is local time, like the dates the view prints. Noon keeps the
// expected calendar days well clear of midnight.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0));

// The number runs through the fields so that results can be traced back: server(3, true) is "s3",
// "Server 3", 30 ms. Number 0 gives a latency of 0, which the favourites test expects as "0 ms".
VpnServer server(int n, bool favourite)
{
    VpnServer s;
    s.id = QStringLiteral("s%1").arg(n);
    s.name = QStringLiteral("Server %1").arg(n);
    s.countryCode = QStringLiteral("de");
    s.countryName = QStringLiteral("Germany");
    s.city = QStringLiteral("Berlin");
    s.isFavorite = favourite;
    s.latencyMs = n * 10;
    return s;
}

// The container on in-memory stores with a cached list and no automatic update, so nothing
// is fetched; the list cell is then written by the test.
struct Fixture {
    std::unique_ptr<AppProviders> providers;

    Fixture() { providers = test::containerWithCachedList({server(0, false)}); }
    // Writes the list cell directly and replaces the whole list, as a finished sync would appear
    // to the views, without touching the subscription info.
    void setServers(const VpnServerList &servers) { providers->serversProvider().state().setData(servers); }
};

}  // namespace

class TestInfoViews : public QObject {
    Q_OBJECT
private slots:
    void subscriptionStates_data()
    {
        // The first four columns are inputs read with QFETCH. The rest are expected values that
        // QTEST looks up by column name, so renaming one means changing its string in the test as
        // well.
        QTest::addColumn<bool>("hasInfo");
        QTest::addColumn<bool>("isActive");
        QTest::addColumn<QDateTime>("expiresAt");
        QTest::addColumn<int>("serverCount");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("notice");

        // One day and one hour from noon on 1 March is 13:00 on 2 March. The extra hour keeps the
        // result off the exact boundary: it still counts as one whole day.
        QTest::newRow("one day left: count and notice")
            << true << true << kNow.addDays(1).addSecs(3600) << 12 << "Активна"
            << "1"
            << "2 марта 2026"
            << "12" << true;
        // Three days and an hour gives "3", and the notice is already off, so its limit lies
        // somewhere between this row and the one above.
        QTest::newRow("three days: count, no notice") << true << true << kNow.addDays(3).addSecs(3600) << 7 << "Активна"
                                                      << "3"
                                                      << "4 марта 2026"
                                                      << "7" << false;
        // Two days before 1 March is 27 February, as 2026 is not a leap year. The count is empty
        // rather than negative, yet the notice stays on.
        QTest::newRow("expired: notice without count") << true << false << kNow.addDays(-2) << 4 << "Неактивна"
                                                       << ""
                                                       << "27 февраля 2026"
                                                       << "4" << true;
        // 150 years is about 54,800 days, past the limit in the row's name, so the count
        // disappears while the date is still printed.
        QTest::newRow("beyond 36500 days: date only") << true << true << kNow.addYears(150) << 3 << "Активна"
                                                      << ""
                                                      << "1 марта 2176"
                                                      << "3" << false;
        // The date and count columns are not used by this row, because the test sets no info at
        // all; it checks what the view shows for an empty cell.
        QTest::newRow("no info: inactive") << false << false << QDateTime() << 0 << "Неактивна"
                                           << ""
                                           << "—"
                                           << "0" << false;
        // Here there is info but no expiry date: the invalid QDateTime makes the test leave
        // expiresAt unset. The view must not take a missing date for an expired one.
        QTest::newRow("cache-only start: active, cached count") << true << true << QDateTime() << 9 << "Активна"
                                                                << ""
                                                                << "—"
                                                                << "9" << false;
    }
    void subscriptionStates()
    {
        QFETCH(bool, hasInfo);
        QFETCH(bool, isActive);
        QFETCH(QDateTime, expiresAt);
        QFETCH(int, serverCount);
        Fixture f;
        // The clock is passed in, so the days are counted from kNow and the rows do not go stale
        // as real time passes.
        SubscriptionView view(*f.providers, [] { return kNow; });
        QSignalSpy changed(&view, &SubscriptionView::changed);
        if (hasInfo) {
            SubscriptionInfo info;
            info.isActive = isActive;
            if (expiresAt.isValid())
                info.expiresAt = expiresAt;
            info.serverCount = serverCount;
            f.providers->subscriptionInfoProvider().set(info);
            // One write to the cell must give exactly one signal. The spy is created after the
            // view, so anything emitted during construction is not counted.
            QCOMPARE(changed.size(), 1);
        }
        QTEST(view.statusText(), "status");
        QTEST(view.daysText(), "days");
        // The flag must agree with the text in all rows, so the screen cannot show a label beside
        // an empty count.
        QCOMPARE(view.showDays(), !view.daysText().isEmpty());
        QTEST(view.expiryText(), "expiry");
        QTEST(view.serverCountText(), "count");
        QTEST(view.expiringSoon(), "notice");
    }

    // The error shows while the cell holds it and goes when the cell is cleared.
    void syncErrorFollowsItsCell()
    {
        Fixture f;
        SubscriptionView view(*f.providers);
        // The fixture's background sync to a closed port has failed by now.
        QVERIFY(view.hasSyncError());
        f.providers->subscriptionSyncErrorProvider().set(std::nullopt);
        QVERIFY(!view.hasSyncError());
        // Set again after a clear, which shows that the view keeps following the cell and does not
        // stop at the first change.
        f.providers->subscriptionSyncErrorProvider().set(QStringLiteral("HTTP 403"));
        QVERIFY(view.hasSyncError());
        QCOMPARE(view.syncError(), QStringLiteral("HTTP 403"));
        f.providers->subscriptionSyncErrorProvider().set(std::nullopt);
        QVERIFY(!view.hasSyncError());
    }

    void russianDateEveryMonth_data()
    {
        QTest::addColumn<int>("month");
        QTest::addColumn<QString>("expected");
        // The genitive form is what Russian uses after a day number: "5 марта", not "5 март".
        const QStringList genitive = utf8List({"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа",
                                               "сентября", "октября", "ноября", "декабря"});
        // The list starts at 0 and months at 1, hence m - 1: month 3 takes element 2, "марта".
        for (int m = 1; m <= 12; ++m)
            QTest::addRow("%d", m) << m << QStringLiteral("5 %1 2026").arg(genitive[m - 1]);
    }
    void russianDateEveryMonth()
    {
        QFETCH(int, month);
        QTEST(Formatters::russianDate(QDateTime(QDate(2026, month, 5), QTime(10, 0))), "expected");
    }

    // 22:30 UTC on the 31st is already the 1st in Moscow: the local calendar date wins.
    void russianDateIsTheLocalDate()
    {
        // The time zone belongs to the whole process, so the old value is kept and put back for
        // the tests that follow.
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Moscow");
        // Makes the C library read TZ again; changing the variable alone may leave the earlier
        // zone in use.
        tzset();
        const QDateTime utc(QDate(2026, 12, 31), QTime(22, 30), Qt::UTC);
        // Moscow is three hours ahead, so 22:30 UTC on 31 December 2026 is 01:30 on 1 January
        // 2027: day, month and year all change.
        const QString text = Formatters::russianDate(utc.toLocalTime());
        // The same moment passed in as UTC, so the formatter has to convert by itself and not rely
        // on its callers.
        const QString fromUtc = Formatters::russianDate(utc);
        // Restored before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave Moscow time set. A null value means TZ was not set before, so it is
        // removed again.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        QCOMPARE(text, QStringLiteral("1 января 2027"));
        QCOMPARE(fromUtc, QStringLiteral("1 января 2027"));
    }

    void firstFiveFavouritesInListOrder()
    {
        Fixture f;
        StatisticsView view(*f.providers);
        // The fixture's one cached server is not a favourite, so the view starts empty even though
        // the list is not.
        QCOMPARE(view.favourites().size(), 0);
        VpnServerList servers;
        // Numbers 1, 4 and 7 are left out, so the favourites are 0, 2, 3, 5, 6, 8 and 9. The first
        // five end at 6; 8 and 9 show that the list is cut, and the gaps show that its order is
        // kept.
        for (int i = 0; i < 10; ++i)
            servers.append(server(i, i != 1 && i != 4 && i != 7));  // seven favourites
        f.setServers(servers);
        QStringList names;
        for (const QVariant &row : view.favourites())
            names.append(row.toMap().value(QStringLiteral("name")).toString());
        QCOMPARE(names, (utf8List({"Server 0", "Server 2", "Server 3", "Server 5", "Server 6"})));
        const QVariantMap first = view.favourites().first().toMap();
        QCOMPARE(first.value(QStringLiteral("location")).toString(), servers[0].displayLocation());
        // A latency of 0 is a measured value and must be printed, not treated as missing.
        QCOMPARE(first.value(QStringLiteral("latencyLabel")).toString(), QStringLiteral("0 ms"));
    }

    // The statistics count follows the list; the subscription count follows the info.
    void serverCountsFollowTheirOwnCells()
    {
        Fixture f;
        StatisticsView stats(*f.providers);
        SubscriptionView subscription(*f.providers);
        SubscriptionInfo info;
        info.isActive = true;
        info.serverCount = 3;
        f.providers->subscriptionInfoProvider().set(info);
        // Both cells agree at three here, so this step alone could not tell which one a view
        // reads. The longer list that follows separates them.
        f.setServers({server(1, false), server(2, false), server(3, false)});
        QCOMPARE(stats.serverCountText(), QStringLiteral("3"));
        // A background sync publishes a longer list without touching the info.
        f.setServers({server(1, false), server(2, false), server(3, false), server(4, false), server(5, false)});
        QCOMPARE(stats.serverCountText(), QStringLiteral("5"));
        QCOMPARE(subscription.serverCountText(), QStringLiteral("3"));
    }

    void speedHistoryWrapsAt120()
    {
        SpeedHistory history;
        // Ten more samples than fit: 0 to 9 are pushed out, leaving 10 as the oldest and 129 as
        // the newest, with upload 1000 + 129 = 1129.
        for (int i = 0; i < 130; ++i)
            history.push({i, 1000 + i});
        QCOMPARE(history.size(), SpeedHistory::kCapacity);
        const auto samples = history.samples();
        QCOMPARE(samples.front().download, 10);
        QCOMPARE(samples.back().download, 129);
        QCOMPARE(samples.back().upload, 1129);
        // Checks that samples() returns oldest to newest. A buffer handed out in storage order
        // would jump where the newest sample meets the oldest.
        for (size_t i = 1; i < samples.size(); ++i)
            QCOMPARE(samples[i].download, samples[i - 1].download + 1);
    }

    // The chart takes its samples from the statistics cell, and a new session starts empty.
    void chartFollowsTheStatisticsCell()
    {
        Fixture f;
        StatisticsView view(*f.providers);
        auto &cell = f.providers->sessionStatsProvider();
        QVERIFY(!view.sessionActive());
        QCOMPARE(view.history().size(), 0);

        VpnSessionStats session;
        session.startedAt = QDateTime::currentDateTime().addSecs(-65);
        cell.set(session);
        for (int i = 1; i <= 125; ++i) {
            // The first two counters are the totals and the last two the speeds, download before
            // upload. For i = 125 that is 125000 and 12500 in total, and speeds of 1250 and 625.
            const VpnSessionStats::Counters counters{i * 1000LL, i * 100LL, i * 10LL, i * 5LL};
            // The copy keeps startedAt, so the 125 updates belong to one session and the history
            // goes on filling until it reaches capacity.
            cell.set(session.copyWith(counters));
        }
        QVERIFY(view.sessionActive());
        QCOMPARE(view.history().size(), SpeedHistory::kCapacity);
        QCOMPARE(view.history().samples().back().download, 1250);
        QCOMPARE(view.downloadSpeedText(), Formatters::speed(1250));
        QCOMPARE(view.uploadSpeedText(), Formatters::speed(625));
        // Traffic is both totals together: 125 * 1000 + 125 * 100 = 125 * 1100.
        QCOMPARE(view.trafficText(), Formatters::bytes(125 * 1100));
        // The start lies 65 seconds back, hence one minute and five seconds.
        QCOMPARE(view.durationText(), QStringLiteral("01:05"));
        // The largest speed is the chart's top; upload is half of download throughout.
        QCOMPARE(view.downloadPoints().last().toDouble(), 1.0);
        // Both lines are scaled by one common maximum, so 625 / 1250 gives 0.5. Scaling each line
        // by its own maximum would put both at 1.0 and hide the difference.
        QCOMPARE(view.uploadPoints().last().toDouble(), 0.5);

        cell.set(VpnSessionStats{});  // disconnected: the decorative line again
        QVERIFY(!view.sessionActive());
        QCOMPARE(view.history().size(), 0);

        VpnSessionStats next;
        next.startedAt = QDateTime::currentDateTime();
        cell.set(next);
        // Setting a fresh session adds one sample of its own. A larger count would mean that
        // samples of the previous session had come back.
        QCOMPARE(view.history().size(), 1);
        QCOMPARE(view.downloadSpeedText(), Formatters::speed(0));
    }

    // The secrets column holds what the caller names literally. Where it is empty, masking has to
    // recognise the values by their shape or by the key in front of them.
    void reportMasksSecrets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QStringList>("mustNotContain");
        QTest::addColumn<QStringList>("mustContain");
        QTest::addColumn<QString>("home");

        // Everything after the scheme has to go, the server's label behind the # included, while
        // the core's own words before the link stay readable for support.
        QTest::newRow("vless link in a core line")
            << "2026/03/01 12:00:00 [Warning] failed: "
               "vless://"
               "0f4e2a1c-9b7d-4c3e-8a2f-1d6b5e7c9a0b@de1.fastnode.io:443?security=reality&pbk="
               "Zx9Qk3LmN8pR2sT5vW7yA1bC4dE6fG0hJ&sid=6ba85179e30d4fc2#Berlin"
            << utf8List({})
            << utf8List({"0f4e2a1c", "fastnode", "Zx9Qk3LmN8pR2sT5vW7yA1bC4dE6fG0hJ", "6ba85179e30d4fc2", "Berlin"})
            << utf8List({"[Warning] failed: vless://***"}) << QString();
        // Host and port stay, because they tell support which panel answered. The path and the
        // query may carry the user's token and are replaced as a whole.
        QTest::newRow("subscription address keeps only its host")
            << "Subscription HTTP 403: https://sub.pelqvpn.net:8443/api/sub/Qm7xK2vR9pLw4TzA?client=pelq"
            << utf8List({}) << utf8List({"Qm7xK2vR9pLw4TzA", "/api/sub", "client=pelq"})
            << utf8List({"https://sub.pelqvpn.net:8443/***"}) << QString();
        // Two links share one line, so masking the first must stop at the space and leave the
        // second to be recognised by itself.
        QTest::newRow("trojan and ss passwords")
            << "trojan://s3cr3tPass@203.0.113.9:443#x ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ@198.51.100.7:8388"
            << utf8List({}) << utf8List({"s3cr3tPass", "203.0.113.9", "YWVzLTI1Ni1nY206cGFzc3dvcmQ", "198.51.100.7"})
            << utf8List({"trojan://***", "ss://***"}) << QString();
        // The value is replaced but the key and its spacing stay: "id" keeps the space after the
        // colon and "password" has none.
        QTest::newRow("profile keys and ids")
            << R"({"id": "b831381d-6324-4d53-ad4f-8cda48b30811", "password":"hunter2x", "publicKey": "kLm0pQ9rS8tU7vW6", "shortId":"abcd1234"})"
            << utf8List({}) << utf8List({"b831381d", "hunter2x", "kLm0pQ9rS8tU7vW6", "abcd1234"})
            << utf8List({R"("id": "***")", R"("password":"***")"}) << QString();
        // The loopback address and the time must survive while the destination and the IPv6
        // address go. Both the time and IPv6 use colons, so the pattern has to tell 12:00:01 from
        // an address. The destination keeps its port: "***:443".
        QTest::newRow("core access line: addresses and destinations")
            << "2026/03/01 12:00:01 from 127.0.0.1:50412 accepted tcp:www.example.org:443 [socks -> proxy] via "
               "2001:db8:85a3::8a2e:370:7334"
            << utf8List({}) << utf8List({"www.example.org", "2001:db8:85a3", "7334"})
            << utf8List({"127.0.0.1:50412", "2026/03/01 12:00:01", "***:443"}) << QString();
        // The host is masked because it is listed in secrets; the device id is not listed and has
        // to be found without help.
        QTest::newRow("device id and known host given literally")
            << "X-HWID 4d3c2b1a-0000-4000-8000-123456789abc dialing node7.internal-cdn"
            << utf8List({"node7.internal-cdn"}) << utf8List({"4d3c2b1a", "node7.internal-cdn"})
            << utf8List({"X-HWID ***", "dialing ***"}) << QString();
        // The folder is given with a trailing slash and must match at a folder boundary.
        // /home/anna and /home/ann2 start with the same letters but are other folders and stay as
        // they are.
        QTest::newRow("home folder of the core's config path")
            << "Reading config: /home/ann/.local/share/pelq/core/config.json; not /home/anna/x nor /home/ann2"
            << utf8List({}) << utf8List({"/home/ann/"})
            << utf8List({"Reading config: ~/.local/share/pelq/core/config.json", "/home/anna/x", "/home/ann2"})
            << QStringLiteral("/home/ann/");
        // The home folder comes with forward slashes and the text with backslashes, so the match
        // must treat both alike and keep the separators of the text.
        QTest::newRow("home folder in a native path")
            << R"(Reading config: C:\Users\Ann\AppData\pelq\config.json)" << utf8List({}) << utf8List({"Ann"})
            << utf8List({R"(Reading config: ~\AppData\pelq\config.json)"}) << QStringLiteral("C:/Users/Ann");
    }
    void reportMasksSecrets()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QStringList, mustNotContain);
        QFETCH(QStringList, mustContain);
        QFETCH(QString, home);
        SupportReportInput input;
        input.homeFolder = home;
        input.version = QStringLiteral("0.1.0");
        input.operatingSystem = QStringLiteral("Debian GNU/Linux 12");
        input.connectionState = QStringLiteral("error");
        input.lastError = text;
        // The same text goes in as the last error and as a core line, so one of the two left
        // unmasked is enough to fail the row.
        input.coreLines = {text};
        input.secrets = secrets;
        const QString report = SupportReport::build(input);
        // Case is ignored here so that a secret whose letters changed case still counts as a leak;
        // the texts that must stay are compared exactly.
        for (const QString &s : mustNotContain)
            QVERIFY2(!report.contains(s, Qt::CaseInsensitive), qPrintable(s + QStringLiteral(" leaked:\n") + report));
        for (const QString &s : mustContain)
            QVERIFY2(report.contains(s), qPrintable(s + QStringLiteral(" missing:\n") + report));
        // Ordinary fields must pass through: a pattern for addresses that is too greedy could
        // swallow the dotted version number.
        QVERIFY(report.contains(QStringLiteral("Version: 0.1.0")));
        QVERIFY(report.contains(QStringLiteral("Connection state: error")));
    }
};

QTEST_GUILESS_MAIN(TestInfoViews)
#include "tst_info_views.moc"
