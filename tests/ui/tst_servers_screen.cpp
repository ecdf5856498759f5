// The servers screen in the real window, driven by pointer and keyboard: sections, search,
// cards, Best Server and Refresh, live updates that keep the view where it is, screenshots,
// and the whole path from a loopback panel to a chosen server that survives a restart.
#include "allowed_host.h"
#include "build_config.h"
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "local_http_server.h"
#include "ui_test_support.h"

#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTcpServer>

#include <algorithm>

using namespace pelq;

namespace {

const QString kSettingsKey = QStringLiteral("pelq_settings_v1");

struct Place {
    const char *country;
    const char *code;
    const char *city;
};
const Place kPlaces[] = {
    {"Нидерланды", "nl", "Амстердам"}, {"Германия", "de", "Франкфурт"}, {"Финляндия", "fi", "Хельсинки"},
    {"Польша", "pl", "Варшава"},       {"Турция", "tr", "Стамбул"},     {"Казахстан", "kz", "Алматы"},
};
const char *const kProtocols[] = {"VLESS", "Trojan", "VMess", "Shadowsocks"};
const char *const kLoads[] = {"Low Load", "Medium Load", "High Load", "Standard"};

// Server n of a varied list; every sixth is in the Netherlands, every seventh bypasses.
VpnServer server(int n)
{
    const Place &place = kPlaces[n % 6];
    VpnServer s;
    s.id = QStringLiteral("s%1").arg(n);
    s.name = QStringLiteral("%1 %2").arg(QString::fromUtf8(place.country)).arg(n + 1);
    s.countryCode = QString::fromLatin1(place.code);
    s.countryName = QString::fromUtf8(place.country);
    s.city = QString::fromUtf8(place.city);
    s.protocol = QString::fromLatin1(kProtocols[n % 4]);
    s.loadLabel = QString::fromLatin1(kLoads[n % 4]);
    if (n % 7 == 3)
        s.tags = {QStringLiteral("bypass")};
    s.host = QStringLiteral("127.0.0.2");
    s.port = 1;
    s.shareUri =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:1?security=reality&pbk=k#s%1").arg(n);
    s.latencyMs = 18 + (n * 37) % 260;
    return s;
}

VpnServerList servers(int count)
{
    VpnServerList list;
    for (int n = 0; n < count; ++n)
        list.append(server(n));
    return list;
}

// The program with a subscription that cannot be fetched and no cache: its list is empty
// until the test publishes one, so no probe ever overwrites the test's latencies.
void start(test::RunningApp &app)
{
    const AppSettings settings = AppSettings{}.copyWith(
        {.autoUpdateSubscription = false, .subscriptionUrl = QStringLiteral("https://127.0.0.1:1/api/sub/token")});
    app.store->values.insert(kSettingsKey, json::compact(settings.toJson()));
    app.start();
    blockingWait(app.controller->startupFinished());
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void openServers(test::RunningApp &app)
{
    QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:servers"))));
    QTRY_VERIFY(app.find(QStringLiteral("serverList")));
}

// Shows this list as the cell's value, as a sync would.
void publish(test::RunningApp &app, const VpnServerList &list)
{
    app.providers->serversProvider().state().replaceValue(list);
}

QQuickItem *list(test::RunningApp &app)
{
    return app.find(QStringLiteral("serverList"));
}

QQuickItem *card(test::RunningApp &app, const QString &section, const QString &id)
{
    return app.find(QStringLiteral("serverCard:%1:%2").arg(section, id));
}

// The card of this row, scrolled into sight so the pointer can reach it.
QQuickItem *revealed(test::RunningApp &app, const QString &section, const QString &id)
{
    const ServerSectionsModel &rows = QmlContext::of(app.engine.get()).serverSections();
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex at = rows.index(row);
        if (rows.data(at, ServerSectionsModel::SectionRole).toString() == section
            && rows.data(at, ServerListModel::IdRole).toString() == id) {
            QMetaObject::invokeMethod(list(app), "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4));  // Contain
            return card(app, section, id);
        }
    }
    return nullptr;
}

// Typed text as a keyboard layout would send it: one key event per character with its text.
void typeUnicode(QWindow *window, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(window, &release);
    }
}

// What the list shows from top to bottom: section titles (with "#") and the cards' rows.
QStringList shownRows(test::RunningApp &app)
{
    QList<QPair<qreal, QString>> found;
    const auto visit = [&found](auto &&self, QQuickItem *item) -> void {
        if (!item->isVisible())
            return;
        const QString name = item->objectName();
        if (name == QLatin1String("sectionTitle") || name == QLatin1String("emptyAllTitle"))
            found.append({item->mapToScene({0, 0}).y(), u'#' + item->property("text").toString()});
        else if (name.startsWith(QLatin1String("serverCard:")))
            found.append({item->mapToScene({0, 0}).y(), name.mid(11)});
        for (QQuickItem *child : item->childItems())
            self(self, child);
    };
    visit(visit, list(app)->property("contentItem").value<QQuickItem *>());
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList rows;
    for (const auto &entry : std::as_const(found))
        rows.append(entry.second);
    return rows;
}

std::optional<QString> selectedId(test::RunningApp &app)
{
    const std::optional<VpnServer> &selected = app.providers->selectedServerProvider().get();
    return selected ? std::optional(selected->id) : std::nullopt;
}

void screenshot(test::RunningApp &app, const QString &name, bool settle = true)
{
    if (settle)
        QTest::qWait(300);  // colour animations end
    const QImage image = app.window->grabWindow();
    QCOMPARE(image.size(), QSize(1180, 760));
    const QString dir = QStringLiteral(PELQ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QVERIFY(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// 30 servers, three favourites, two recent servers (one the list no longer has).
void showThirty(test::RunningApp &app)
{
    const VpnServerList list = servers(30);
    VpnServer gone = server(99);
    gone.name = QStringLiteral("Латвия 1");
    gone.countryCode = QStringLiteral("lv");
    gone.countryName = QStringLiteral("Латвия");
    gone.city = QStringLiteral("Рига");
    gone.latencyMs = 77;
    // The list's s4 has another latency than the remembered record.
    app.providers->recentServersProvider().set({list[4].copyWith({.latencyMs = 999}), gone});
    publish(app, list);
    // Stars as the user sets them: kept by id for every later list.
    for (const int n : {1, 6, 9}) {
        if (!app.providers->serversProvider().state().value()->at(n).isFavorite)
            app.providers->serversProvider().toggleFavorite(list[n].id);
    }
}

}  // namespace

class TestServersScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::allowLoopbackPanel();
        QDir(QStringLiteral(PELQ_SCREENSHOT_DIR)).removeRecursively();
    }

    // Three sections; the search narrows the filtered two and leaves Recent alone.
    void sectionsAndSearch()
    {
        test::RunningApp app;
        start(app);
        openServers(app);
        showThirty(app);
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s0")));
        QTRY_COMPARE(
            shownRows(app).mid(0, 9),
            QStringList({QStringLiteral("#ИЗБРАННЫЕ"), QStringLiteral("favorites:s1"), QStringLiteral("favorites:s6"),
                         QStringLiteral("favorites:s9"), QStringLiteral("#НЕДАВНИЕ"), QStringLiteral("recent:s4"),
                         QStringLiteral("recent:s99"), QStringLiteral("#ВСЕ СЕРВЕРЫ (30)"), QStringLiteral("all:s0")}));
        // A recent server shows the list's latency; one the list lost shows its record.
        QCOMPARE(card(app, QStringLiteral("recent"), QStringLiteral("s4"))->property("latencyMs").toInt(),
                 server(4).latencyMs);
        QCOMPARE(card(app, QStringLiteral("recent"), QStringLiteral("s99"))->property("latencyMs").toInt(), 77);
        screenshot(app, QStringLiteral("servers-list"));

        QQuickItem *field = app.find(QStringLiteral("serverSearchField"));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(field));
        QTRY_VERIFY(field->hasActiveFocus());
        typeUnicode(app.window, QStringLiteral("нидер"));
        QTRY_COMPARE(
            shownRows(app),
            QStringList({QStringLiteral("#ИЗБРАННЫЕ"), QStringLiteral("favorites:s6"), QStringLiteral("#НЕДАВНИЕ"),
                         QStringLiteral("recent:s4"), QStringLiteral("recent:s99"), QStringLiteral("#ВСЕ СЕРВЕРЫ (5)"),
                         QStringLiteral("all:s0"), QStringLiteral("all:s6"), QStringLiteral("all:s12"),
                         QStringLiteral("all:s18"), QStringLiteral("all:s24")}));
        screenshot(app, QStringLiteral("servers-search"));

        // Nothing matches: the all-servers title still stands, with 0.
        typeUnicode(app.window, QStringLiteral("zz"));
        QTRY_COMPARE(shownRows(app), QStringList({QStringLiteral("#НЕДАВНИЕ"), QStringLiteral("recent:s4"),
                                                  QStringLiteral("recent:s99"), QStringLiteral("#ВСЕ СЕРВЕРЫ (0)")}));

        QTest::keyClick(app.window, Qt::Key_Escape);
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_COMPARE(shownRows(app).mid(0, 1), QStringList{QStringLiteral("#ИЗБРАННЫЕ")});

        // The search is not kept across visits.
        typeUnicode(app.window, QStringLiteral("pl"));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:settings"))));
        QTRY_VERIFY(!app.find(QStringLiteral("serverList")));
        openServers(app);
        QCOMPARE(app.find(QStringLiteral("serverSearchField"))->property("text").toString(), QString());
        QTRY_VERIFY(shownRows(app).contains(QStringLiteral("#ВСЕ СЕРВЕРЫ (30)")));
    }

    // The load dot and label of a card as drawn.
    void loadColours_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("dot");
        QTest::addRow("low load, bypass tag") << 3 << QStringLiteral("ОБХОД") << QColor(0xFF6E61FF);
        QTest::addRow("low load") << 0 << QStringLiteral("Low Load") << QColor(0xFF3DD68C);
        QTest::addRow("high load") << 2 << QStringLiteral("High Load") << QColor(0xFFEC6A5E);
        QTest::addRow("medium load") << 1 << QStringLiteral("Medium Load") << QColor(0xFF9498A6);
        QTest::addRow("standard") << 7 << QStringLiteral("Standard") << QColor(0xFF9498A6);
    }
    void loadColours()
    {
        QFETCH(int, n);
        QFETCH(QColor, dot);
        test::RunningApp app;
        start(app);
        openServers(app);
        VpnServer s = server(n);
        // Server 3 bypasses; its load label reads low.
        if (n == 3)
            s.loadLabel = QStringLiteral("Low Load");
        publish(app, {s});
        QQuickItem *shown = nullptr;
        QTRY_VERIFY((shown = card(app, QStringLiteral("all"), s.id)));
        QTEST(inside(shown, "loadText")->property("text").toString(), "label");
        QCOMPARE(inside(shown, "loadDot")->property("color").value<QColor>(), dot);
        QCOMPARE(inside(shown, "cardBypassTag")->isVisible(), n == 3);
    }

    // A tap on a recent card selects its server everywhere; the star toggles without selecting.
    void tapAndStar()
    {
        test::RunningApp app;
        start(app);
        openServers(app);
        showThirty(app);
        QTRY_VERIFY(card(app, QStringLiteral("recent"), QStringLiteral("s4")));
        QTest::mouseClick(app.window, Qt::LeftButton, {},
                          centreOf(revealed(app, QStringLiteral("recent"), QStringLiteral("s4"))));
        QTRY_COMPARE(selectedId(app), QStringLiteral("s4"));
        QCOMPARE(app.providers->selectedServerProvider().get()->latencyMs, server(4).latencyMs);
        QTRY_VERIFY(card(app, QStringLiteral("recent"), QStringLiteral("s4"))->property("selected").toBool());
        QVERIFY(card(app, QStringLiteral("all"), QStringLiteral("s4"))->property("selected").toBool());
        QVERIFY(!card(app, QStringLiteral("all"), QStringLiteral("s0"))->property("selected").toBool());

        // Star s4 from its all-servers card: it joins the favourites, the selection stays.
        QQuickItem *star = inside(revealed(app, QStringLiteral("all"), QStringLiteral("s4")), "favoriteButton");
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(star));
        QTRY_VERIFY(card(app, QStringLiteral("favorites"), QStringLiteral("s4")));
        QVERIFY(card(app, QStringLiteral("favorites"), QStringLiteral("s4"))->property("selected").toBool());
        QVERIFY(card(app, QStringLiteral("recent"), QStringLiteral("s4"))->property("isFavorite").toBool());
        QCOMPARE(selectedId(app), QStringLiteral("s4"));
        // A tap on the star of another card does not select that card either.
        QTest::mouseClick(
            app.window, Qt::LeftButton, {},
            centreOf(inside(revealed(app, QStringLiteral("favorites"), QStringLiteral("s1")), "favoriteButton")));
        QTRY_VERIFY(!card(app, QStringLiteral("favorites"), QStringLiteral("s1")));
        QCOMPARE(selectedId(app), QStringLiteral("s4"));
        // A recent server the list lost can still be chosen, as remembered.
        QTest::mouseClick(app.window, Qt::LeftButton, {},
                          centreOf(revealed(app, QStringLiteral("recent"), QStringLiteral("s99"))));
        QTRY_COMPARE(selectedId(app), QStringLiteral("s99"));
    }

    // Ctrl+F, typing, Down into the cards, Enter to choose, Up back to the field, Escape.
    void keyboard()
    {
        test::RunningApp app;
        start(app);
        openServers(app);
        showThirty(app);
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s0")));
        QQuickItem *field = app.find(QStringLiteral("serverSearchField"));
        QVERIFY(!field->hasActiveFocus());
        QTest::keyClick(app.window, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(field->hasActiveFocus());
        test::typeText(app.window, QStringLiteral("trojan"));
        QTRY_VERIFY(shownRows(app).contains(QStringLiteral("#ВСЕ СЕРВЕРЫ (8)")));

        // Rows: the favourites s1 and s9, the two recent servers, then s1, s5, ...
        QTest::keyClick(app.window, Qt::Key_Down);
        QTRY_VERIFY(list(app)->hasActiveFocus());
        QCOMPARE(list(app)->property("currentIndex").toInt(), 0);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(app.window, Qt::Key_Down);
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s5"))->property("keyboardCurrent").toBool());
        QTest::keyClick(app.window, Qt::Key_Return);
        QTRY_COMPARE(selectedId(app), QStringLiteral("s5"));
        screenshot(app, QStringLiteral("servers-keyboard"));

        for (int i = 0; i < 6; ++i)
            QTest::keyClick(app.window, Qt::Key_Up);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(app.window, Qt::Key_Escape);
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_VERIFY(shownRows(app).contains(QStringLiteral("#ВСЕ СЕРВЕРЫ (30)")));
    }

    // Loading (also during a refresh) and error bodies; Best Server busy; Refresh stays usable.
    void bodyStatesAndButtons()
    {
        test::RunningApp app;
        start(app);
        openServers(app);
        showThirty(app);
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s0")));

        app.providers->serversProvider().state().setLoading();
        QTRY_VERIFY(app.find(QStringLiteral("serversLoading"))->isVisible());
        QVERIFY(!list(app)->isVisible());
        screenshot(app, QStringLiteral("servers-loading"));

        app.providers->serversProvider().state().setError(
            std::make_exception_ptr(StoreError(QStringLiteral("Хранилище ключей недоступно"))));
        QTRY_VERIFY(app.find(QStringLiteral("serversError"))->isVisible());
        QVERIFY(!app.find(QStringLiteral("serversLoading"))->isVisible());
        QCOMPARE(app.find(QStringLiteral("serversError"))->property("text").toString(),
                 displayTextOf(std::make_exception_ptr(StoreError(QStringLiteral("Хранилище ключей недоступно"))))
                     + QStringLiteral("\n\nНажмите Refresh — подписка запрашивается с User-Agent v2rayN."));
        screenshot(app, QStringLiteral("servers-error"));

        // Refresh: the panel cannot be reached and there is no cache, so the list ends empty.
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("refreshServersButton"))));
        QTRY_VERIFY(list(app)->isVisible());
        QTRY_COMPARE(shownRows(app), QStringList({QStringLiteral("#НЕДАВНИЕ"), QStringLiteral("recent:s4"),
                                                  QStringLiteral("recent:s99"), QStringLiteral("#ВСЕ СЕРВЕРЫ (0)")}));

        // Best Server over servers that all fail to answer: none is chosen, and the snack bar
        // says so after a busy spell.
        showThirty(app);
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s0")));
        QQuickItem *best = app.find(QStringLiteral("bestServerButton"));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(best));
        QVERIFY(best->property("busy").toBool());
        QVERIFY(inside(best, "busySpinner")->isVisible());
        screenshot(app, QStringLiteral("servers-best-busy"), false);
        QTRY_VERIFY(!best->property("busy").toBool());
        QCOMPARE(selectedId(app), std::nullopt);
        QTRY_COMPARE(app.find(QStringLiteral("snackBarHost"))->property("current").toString(),
                     QStringLiteral("Ни один сервер не отвечает"));
        // Each card tells the dead server from one still being measured.
        QQuickItem *first = card(app, QStringLiteral("all"), QStringLiteral("s0"));
        QTRY_COMPARE(inside(first, "latencyText")->property("text").toString(), QStringLiteral("Нет ответа"));
        QVERIFY(!inside(first, "latencySpinner")->isVisible());
        // Not remembered as recent, nothing connects.
        QCOMPARE(app.providers->recentServersProvider().get().size(), 2);
        QCOMPARE(app.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);
    }

    // An empty list: the spinner clears and the selection stays.
    void bestServerOnEmptyList()
    {
        test::RunningApp app;
        start(app);
        openServers(app);
        app.providers->selectedServerProvider().set(server(5));
        QQuickItem *best = app.find(QStringLiteral("bestServerButton"));
        QSignalSpy busy(best, SIGNAL(busyChanged()));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(best));
        QTRY_COMPARE(busy.size(), 2);
        QVERIFY(!best->property("busy").toBool());
        QCOMPARE(selectedId(app), QStringLiteral("s5"));
    }

    // Scrolled to the middle of 2,000 servers with the pointer on a card: a landed probe, a
    // new star far below and a refreshed list with the same ids change cards in place.
    void liveUpdatesKeepTheView()
    {
        test::RunningApp app;
        start(app);
        openServers(app);
        VpnServerList list2000 = servers(2000);
        for (VpnServer &s : list2000)
            s.latencyMs.reset();
        publish(app, list2000);
        QQuickItem *view = list(app);
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s0")));
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, 1000), Q_ARG(int, 0));  // ListView.Beginning
        QTRY_VERIFY(card(app, QStringLiteral("all"), QStringLiteral("s1000")));
        const qreal contentY = view->property("contentY").toReal();
        QVERIFY(contentY > 40000);
        QQuickItem *watched = card(app, QStringLiteral("all"), QStringLiteral("s1001"));
        const QPointF placed = watched->mapToScene({0, 0});
        // The display's own pointer crossing into the new window can land after a synthetic
        // move and take the hover back: moved until the card holds it.
        QTRY_VERIFY([&] {
            QTest::mouseMove(app.window, centreOf(watched));
            return watched->property("hovered").toBool();
        }());

        list2000[1001] = list2000[1001].copyWith({.latencyMs = 42});
        publish(app, list2000);
        QTRY_COMPARE(watched->property("latencyMs").toInt(), 42);
        QCOMPARE(card(app, QStringLiteral("all"), QStringLiteral("s1001")), watched);
        QCOMPARE(view->property("contentY").toReal(), contentY);
        QVERIFY(watched->property("hovered").toBool());

        // A star far below puts a row into the favourites above: the cards in sight stay put.
        app.providers->serversProvider().toggleFavorite(QStringLiteral("s1900"));
        QTRY_COMPARE(app.providers->serversProvider().state().value()->at(1900).isFavorite, true);
        QTest::qWait(50);
        QCOMPARE(watched->mapToScene({0, 0}), placed);
        QCOMPARE(card(app, QStringLiteral("all"), QStringLiteral("s1001")), watched);

        // A selected server whose id is still in a new list stays selected.
        app.providers->selectedServerProvider().set(list2000[1001]);
        QTRY_VERIFY(watched->property("selected").toBool());
        VpnServerList refreshed = list2000;
        refreshed.removeAt(1500);
        refreshed[1001] = server(1001);
        publish(app, refreshed);
        QTRY_COMPARE(watched->property("latencyMs").toInt(), server(1001).latencyMs);
        QVERIFY(watched->property("selected").toBool());
        QCOMPARE(watched->mapToScene({0, 0}), placed);
    }

    // The whole path from a loopback panel: 300 servers, latencies landing card by card, the
    // Cyrillic search, a star that outlives a restart, Best Server choosing the fastest.
    void panelToChosenServer()
    {
        // Three servers answer; every other one is a closed port.
        QList<std::shared_ptr<QTcpServer>> answering;
        QHash<int, quint16> answeringPortOf;
        for (const int n : {40, 150, 261}) {
            auto listener = std::make_shared<QTcpServer>();
            QVERIFY(listener->listen(QHostAddress(QStringLiteral("127.0.0.2"))));
            answeringPortOf.insert(n, listener->serverPort());
            answering.append(listener);
        }
        QByteArray body;
        for (int n = 0; n < 300; ++n) {
            const Place &place = kPlaces[n % 6];
            const QString name = QStringLiteral("%1 %2 | %3")
                                     .arg(QString::fromUtf8(place.country))
                                     .arg(n + 1)
                                     .arg(QString::fromUtf8(place.city));
            body += QStringLiteral("vless://11111111-2222-3333-4444-%1@127.0.0.2:%2?security=reality&pbk=k&type=tcp#")
                        .arg(n, 12, 10, QLatin1Char('0'))
                        .arg(answeringPortOf.value(n, 1))
                        .toUtf8()
                    + QUrl::toPercentEncoding(name) + '\n';
        }
        test::LocalHttpServer panel;
        panel.useTls();
        QVERIFY2(panel.listen(QHostAddress::LocalHost, 8888), "port 8888 is taken");
        panel.setHandler([&body](const test::RecordedRequest &) { return test::ScriptedResponse::text(200, body); });

        const AppSettings settings =
            AppSettings{}.copyWith({.autoUpdateSubscription = false,
                                    .subscriptionUrl = test::allowedSubscriptionUrl(QStringLiteral("/sub/e2e"), true)});
        std::shared_ptr<test::MemoryPreferenceStore> store;
        std::shared_ptr<test::MemorySecureStore> secureStore;
        QString starred;
        {
            test::RunningApp app;
            store = app.store;
            secureStore = app.secureStore;
            store->values.insert(kSettingsKey, json::compact(settings.toJson()));
            app.start();
            QSignalSpy landed(&QmlContext::of(app.engine.get()).serverList(), &QAbstractItemModel::dataChanged);
            blockingWait(app.controller->startupFinished());
            openServers(app);
            QTRY_VERIFY_WITH_TIMEOUT(shownRows(app).contains(QStringLiteral("#ВСЕ СЕРВЕРЫ (300)")), 20000);

            const auto serverNamed = [&app](const QString &name) {
                const VpnServerList current = *app.providers->serversProvider().state().value();
                const auto found = std::find_if(current.cbegin(), current.cend(),
                                                [&name](const VpnServer &s) { return s.name == name; });
                return found == current.cend() ? VpnServer{} : *found;
            };
            // The answering servers get their latency one probe at a time, each its own change.
            const VpnServer first = serverNamed(QStringLiteral("Турция 41"));
            QTRY_VERIFY_WITH_TIMEOUT(serverNamed(QStringLiteral("Польша 262")).latencyMs.has_value(), 20000);
            QVERIFY(serverNamed(QStringLiteral("Турция 41")).latencyMs.has_value());
            QVERIFY(serverNamed(QStringLiteral("Нидерланды 151")).latencyMs.has_value());
            QVERIFY(!serverNamed(QStringLiteral("Германия 2")).latencyMs.has_value());
            QVERIFY(landed.size() >= 3);
            for (const QList<QVariant> &change : std::as_const(landed))
                QCOMPARE(change.at(0).toModelIndex().row(), change.at(1).toModelIndex().row());
            QQuickItem *firstCard = revealed(app, QStringLiteral("all"), first.id);
            QVERIFY(firstCard);
            QTRY_VERIFY(inside(firstCard, "latencyText")->isVisible());

            // Typed in Cyrillic: the Dutch servers, from their names.
            QQuickItem *field = app.find(QStringLiteral("serverSearchField"));
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(field));
            QTRY_VERIFY(field->hasActiveFocus());
            typeUnicode(app.window, QStringLiteral("нидер"));
            QTRY_VERIFY(shownRows(app).contains(QStringLiteral("#ВСЕ СЕРВЕРЫ (50)")));
            const VpnServer dutch = serverNamed(QStringLiteral("Нидерланды 7"));
            QVERIFY(!dutch.id.isEmpty());
            QTest::mouseClick(app.window, Qt::LeftButton, {},
                              centreOf(inside(revealed(app, QStringLiteral("all"), dutch.id), "favoriteButton")));
            QTRY_VERIFY(card(app, QStringLiteral("favorites"), dutch.id));
            QCOMPARE(shownRows(app).first(), QStringLiteral("#ИЗБРАННЫЕ"));
            starred = dutch.id;

            QTest::keyClick(app.window, Qt::Key_Escape);
            QTRY_VERIFY(shownRows(app).contains(QStringLiteral("#ВСЕ СЕРВЕРЫ (300)")));
            QQuickItem *best = app.find(QStringLiteral("bestServerButton"));
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(best));
            QVERIFY(best->property("busy").toBool());
            QTRY_VERIFY_WITH_TIMEOUT(!best->property("busy").toBool(), 20000);
            const std::optional<VpnServer> chosen = app.providers->selectedServerProvider().get();
            QVERIFY(chosen && chosen->latencyMs);
            const VpnServerList measured = *app.providers->serversProvider().state().value();
            for (const VpnServer &s : measured)
                QVERIFY2(!s.latencyMs || *s.latencyMs >= *chosen->latencyMs, qPrintable(s.name));
            QVERIFY(QStringList(
                        {QStringLiteral("Турция 41"), QStringLiteral("Нидерланды 151"), QStringLiteral("Польша 262")})
                        .contains(chosen->name));
            QTRY_VERIFY(revealed(app, QStringLiteral("all"), chosen->id)->property("selected").toBool());
            QVERIFY(app.providers->recentServersProvider().get().isEmpty());
        }

        // Started again over the same stores: the cached list keeps its star.
        test::RunningApp again;
        again.store = store;
        again.secureStore = secureStore;
        again.start();
        blockingWait(again.controller->startupFinished());
        openServers(again);
        QTRY_VERIFY_WITH_TIMEOUT(card(again, QStringLiteral("favorites"), starred), 10000);
        QCOMPARE(shownRows(again).first(), QStringLiteral("#ИЗБРАННЫЕ"));
    }

private:
    static QQuickItem *inside(QQuickItem *within, const char *name)
    {
        QQuickItem *found = test::RunningApp::findItem(within, QString::fromLatin1(name));
        if (!found)
            qFatal("no item %s", name);
        return found;
    }
};

QTEST_MAIN(TestServersScreen)
#include "tst_servers_screen.moc"
