// The dashboard's view over the real container's cells: the strip of figures in each
// state, the chosen server's card, the server count, and connection errors handed out once
// and only while the screen is shown.
#include "app/providers.h"
#include "cached_list_container.h"
#include "features/dashboard/dashboard_view.h"

#include "core/utils/blocking_wait.h"
#include "core/utils/formatters.h"

#include <QSignalSpy>
#include <QtTest>

using namespace pelq;

namespace {

// The view gets this as its clock, so the session length does not depend on when the test runs.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0));

// Has both a city and a country name. displayLocation prefers the city, so the idle strip does not
// change when metrics() removes the country name.
VpnServer germany()
{
    VpnServer s;
    s.id = QStringLiteral("de1");
    s.name = QStringLiteral("Frankfurt 1");
    s.countryCode = QStringLiteral("de");
    s.countryName = QStringLiteral("Германия");
    s.city = QStringLiteral("Франкфурт");
    s.protocol = QStringLiteral("VLESS");
    return s;
}

// The container on in-memory stores with a cached list and no automatic update.
struct Fixture {
    // Declared before the view because members are destroyed in reverse order: the view, built on
    // a reference to the container, must go first.
    std::unique_ptr<AppProviders> providers;
    std::unique_ptr<DashboardView> view;

    Fixture()
    {
        providers = test::containerWithCachedList({germany()});
        // The lambda takes the place of the real clock.
        view = std::make_unique<DashboardView>(*providers, [] { return kNow; });
    }
};

// Each figure is a map with a label and a value. A missing key gives an empty string and is not
// skipped, so positions in the list still match the expected ones.
QStringList labelsOf(const QVariantList &metrics)
{
    QStringList out;
    for (const QVariant &m : metrics)
        out.append(m.toMap().value(QStringLiteral("label")).toString());
    return out;
}

QStringList valuesOf(const QVariantList &metrics)
{
    QStringList out;
    for (const QVariant &m : metrics)
        out.append(m.toMap().value(QStringLiteral("value")).toString());
    return out;
}

}  // namespace

class TestDashboardView : public QObject {
    Q_OBJECT
private slots:
    void metrics_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("statsCountry");
        QTest::addColumn<QString>("serverCountryName");
        QTest::addColumn<QStringList>("values");
        const QStringList idle{QStringLiteral("LOCATION"), QStringLiteral("PROTOCOL"), QStringLiteral("STATUS")};
        // An empty string in the two country columns stands for no value; metrics() turns it into
        // nullopt.
        QTest::addRow("idle, nothing chosen")
            << "disconnected" << false << ""
            << "" << QStringList{QStringLiteral("Не выбрано"), QStringLiteral("—"), QStringLiteral("Disconnected")};
        QTest::addRow("idle") << "disconnected" << true << ""
                              << ""
                              << QStringList{germany().displayLocation(), QStringLiteral("VLESS"),
                                             QStringLiteral("Disconnected")};
        QTest::addRow("connecting") << "connecting" << true << ""
                                    << ""
                                    << QStringList{germany().displayLocation(), QStringLiteral("VLESS"),
                                                   QStringLiteral("Connecting")};
        // Reconnecting keeps the idle strip; the session figures belong to the connected state
        // alone.
        QTest::addRow("reconnecting") << "reconnecting" << false << ""
                                      << ""
                                      << QStringList{QStringLiteral("Не выбрано"), QStringLiteral("—"),
                                                     QStringLiteral("Reconnecting")};
        QTest::addRow("error") << "error" << true << ""
                               << ""
                               << QStringList{germany().displayLocation(), QStringLiteral("VLESS"),
                                              QStringLiteral("Error")};
        QTest::addRow("blocked by the kill switch")
            << "blocked" << true << ""
            << "" << QStringList{germany().displayLocation(), QStringLiteral("VLESS"), QStringLiteral("Blocked")};
        // Built with the application's own formatters, so these rows check which figure stands in
        // which place, not how numbers are written. The raw values must agree with the ones
        // metrics() puts in the stats.
        const QString session = Formatters::duration(std::chrono::seconds(125));
        const QString down = Formatters::speed(2'500'000);
        const QString up = Formatters::speed(1'200);
        // The country reported by the session wins over the chosen server's country name. The next
        // rows remove one source at a time: first the country name in the server's own language,
        // then its code in capitals, then a dash.
        QTest::addRow("connected, the session's country")
            << "connected" << true << "Germany"
            << "Германия" << QStringList{QStringLiteral("Germany"), session, down, up};
        QTest::addRow("connected, the server's country name")
            << "connected" << true << ""
            << "Германия" << QStringList{QStringLiteral("Германия"), session, down, up};
        QTest::addRow("connected, the server's code") << "connected" << true << ""
                                                      << "" << QStringList{QStringLiteral("DE"), session, down, up};
        QTest::addRow("connected, nothing chosen") << "connected" << false << ""
                                                   << "" << QStringList{QStringLiteral("—"), session, down, up};
    }
    void metrics()
    {
        QFETCH(QString, state);
        QFETCH(bool, chosen);
        QFETCH(QString, statsCountry);
        QFETCH(QString, serverCountryName);
        QFETCH(QStringList, values);
        Fixture f;
        VpnServer server = germany();
        server.countryName = serverCountryName.isEmpty() ? std::nullopt : std::optional(serverCountryName);
        f.providers->selectedServerProvider().set(chosen ? std::optional(server) : std::nullopt);
        VpnSessionStats stats;
        stats.country = statsCountry.isEmpty() ? std::nullopt : std::optional(statsCountry);
        // 125 seconds before the fixed clock, which is the duration the connected rows expect.
        stats.startedAt = kNow.addSecs(-125);
        stats.downloadSpeed = 2'500'000;
        stats.uploadSpeed = 1'200;
        f.providers->sessionStatsProvider().set(stats);
        // Created after the server and the stats are set, so their signals are not counted and the
        // check below is about the state change.
        QSignalSpy changed(f.view.get(), &DashboardView::changed);
        // The optional is dereferenced directly, so the state column must hold names that
        // vpnConnectionStateFromName knows.
        f.providers->connectionStateProvider().set(*vpnConnectionStateFromName(state));
        // At least one signal is required; the exact number is left open.
        QVERIFY(changed.count() >= 1);

        const QVariantList metrics = f.view->metrics();
        const QStringList expectedLabels =
            state == QStringLiteral("connected")
                ? QStringList{QStringLiteral("COUNTRY"), QStringLiteral("SESSION"), QStringLiteral("DOWNLOAD"),
                              QStringLiteral("UPLOAD")}
                : QStringList{QStringLiteral("LOCATION"), QStringLiteral("PROTOCOL"), QStringLiteral("STATUS")};
        QCOMPARE(labelsOf(metrics), expectedLabels);
        QCOMPARE(valuesOf(metrics), values);
    }

    void card_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("flag");
        QTest::addRow("two letters") << "de"
                                     << "DE";
        QTest::addRow("upper case") << "NL"
                                    << "NL";
        // Two letters, but xx marks an unknown country, so there is no flag.
        QTest::addRow("unknown xx") << "XX"
                                    << "";
        QTest::addRow("three letters") << "deu"
                                       << "";
        QTest::addRow("empty") << ""
                               << "";
    }
    void card()
    {
        QFETCH(QString, code);
        Fixture f;
        // The cached list holds a server, but nothing is chosen yet, so the card must show its
        // placeholder texts and no flag.
        QVERIFY(!f.view->hasServer());
        QCOMPARE(f.view->cardTitle(), DashboardView::kNoServerTitle);
        QCOMPARE(f.view->cardSubtitle(), DashboardView::kNoServerSubtitle);
        QCOMPARE(f.view->cardFlagCode(), QString());
        VpnServer server = germany();
        server.countryCode = code;
        f.providers->selectedServerProvider().set(server);
        QVERIFY(f.view->hasServer());
        QCOMPARE(f.view->cardTitle(), QStringLiteral("Frankfurt 1"));
        QCOMPARE(f.view->cardSubtitle(), server.displayLocation());
        // QTEST compares with the flag column of the current row, which is why that column is not
        // fetched above.
        QTEST(f.view->cardFlagCode(), "flag");
        // The server comes back inside a QVariant with its country code as stored; turning de into
        // DE concerns the flag code and must not alter the server.
        QCOMPARE(f.view->chosenServer().value<VpnServer>(), server);
    }

    // Every server counts, one word for every number; a list that is loading counts as none.
    void serverCount()
    {
        Fixture f;
        // The test drives the cell directly, so it can put the list into each state without a real
        // load. The reference stays valid as long as the fixture lives.
        AsyncCell<VpnServerList> &list = f.providers->serversProvider().state();
        list.setData({germany()});
        QCOMPARE(f.view->locationsText(), QStringLiteral("1 locations"));
        QCOMPARE(f.view->servers().value<VpnServerList>().size(), 1);
        list.setData({});
        QCOMPARE(f.view->locationsText(), QStringLiteral("0 locations"));
        VpnServer second = germany();
        // Gives the copy its own id, so the list holds two distinct servers.
        second.id = QStringLiteral("de2");
        list.setData({germany(), second});
        QCOMPARE(f.view->serverCount(), 2);
        QCOMPARE(f.view->locationsText(), QStringLiteral("2 locations"));
        // Set while the cell holds two servers, which shows that a list from before the loading is
        // not counted.
        list.setLoading();
        QCOMPARE(f.view->serverCount(), 0);
    }

    // While shown, each new error text is handed out once and the cell is cleared; while not
    // shown the text stays in the cell for whoever reads it.
    void errorsWhileShown()
    {
        Fixture f;
        QSignalSpy shown(f.view.get(), &DashboardView::errorShown);
        ValueCell<std::optional<QString>> &error = f.providers->vpnErrorProvider();
        // The view starts as not shown: nothing has called setShown yet.
        error.set(QStringLiteral("first"));
        QCOMPARE(shown.count(), 0);
        QCOMPARE(error.get(), QStringLiteral("first"));

        // The text first is still in the cell at this point. The count of 1 below shows that
        // opening the screen does not hand out an error that arrived earlier.
        f.view->setShown(true);
        error.set(QStringLiteral("Bad state: Ядро не найдено"));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("Bad state: Ядро не найдено"));
        // Cleared by the time set() returns, with no event loop run in between.
        QCOMPARE(error.get(), std::nullopt);
        // An empty cell is not an error, so clearing it by hand must not send another signal.
        error.set(std::nullopt);
        QCOMPARE(shown.count(), 1);

        // Hiding the screen must bring back the first behaviour: no signal, and the text stays in
        // the cell.
        f.view->setShown(false);
        error.set(QStringLiteral("later"));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(error.get(), QStringLiteral("later"));
    }
};

// Runs without a GUI application, as the view's data can be read without any window.
QTEST_GUILESS_MAIN(TestDashboardView)
#include "tst_dashboard_view.moc"
