// The window as a keyboard user and a screen reader meet it: every screen through the
// accessibility interface (the tree the desktop's accessibility bus exports), the actions a
// screen reader invokes, and one way from the dashboard to a connection with Tab and Enter only.
#include "allowed_host.h"
#include "ui_test_support.h"

#include <QAccessible>

using namespace pelq;

namespace {

// 127.0.0.2 is loopback too, and not one of the addresses the server filter drops.
VpnServer server(const QString &name, const QString &code, bool favourite = false)
{
    // The name doubles as the id, so a test can find a card and check the chosen server with the
    // same word.
    VpnServer s;
    s.id = name;
    s.name = name;
    s.countryCode = code;
    s.countryName = code.toUpper();
    // The "City " prefix is also how narrowedListExposesOnlyItsCards tells server cards from the
    // window's other buttons.
    s.city = QStringLiteral("City ") + name;
    s.protocol = QStringLiteral("VLESS");
    s.host = QStringLiteral("127.0.0.2");
    s.port = 1;
    // The statistics row of everyScreenReadsOut expects this figure as "42 ms".
    s.latencyMs = 42;
    s.isFavorite = favourite;
    s.shareUri =
        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:1?security=reality&pbk=k#") + name;
    return s;
}

// The expected texts count these entries: "3 locations", "ВСЕ СЕРВЕРЫ (3)" and the subscription's
// "3". Adding a server means changing them too.
const VpnServerList kServers = {server(QStringLiteral("Alpha"), QStringLiteral("de"), true),
                                server(QStringLiteral("Beta"), QStringLiteral("nl")),
                                server(QStringLiteral("Gamma"), QStringLiteral("fi"))};

void start(test::RunningApp &app)
{
    app.startWithCachedList(kServers, test::allowedSubscriptionUrl(QStringLiteral("/sub/a11y")));
}

bool isInteractive(QAccessible::Role role)
{
    // Roles listed here must pass the name and focus checks of everyScreenReadsOut; a new kind of
    // control goes unchecked there until its role is added.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// The role and name are copies taken during the walk, but the interface belongs to Qt and dies
// with its object, so use a list of nodes before the window changes again.
struct Node {
    QAccessibleInterface *iface;
    QAccessible::Role role;
    QString name;
};

// What a screen reader can reach: the window's accessible tree, depth first.
void collect(QAccessibleInterface *iface, QList<Node> &out, int depth = 0)
{
    // Children may be null or already gone. The depth limit ends the recursion even if an
    // interface turns up among its own descendants.
    if (!iface || !iface->isValid() || depth > 64)
        return;
    // A parent is added before its children, which gives the depth-first order.
    out.append({iface, iface->role(), iface->text(QAccessible::Name)});
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}

QList<Node> treeOf(QQuickWindow *window)
{
    QList<Node> nodes;
    collect(QAccessible::queryAccessibleInterface(window), nodes);
    return nodes;
}

QStringList staticTexts(const QList<Node> &nodes)
{
    QStringList texts;
    for (const Node &node : nodes) {
        if (node.role == QAccessible::StaticText)
            texts.append(node.name);
    }
    return texts;
}

bool anyContains(const QStringList &texts, const QString &part)
{
    // A part is enough, so an expected value such as "42 ms" may stand inside a longer label.
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return text.contains(part); });
}

QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    // A missing item gives null here, which press() turns into a test failure instead of a crash.
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

void press(QQuickItem *item)
{
    QAccessibleInterface *iface = accessibleOf(item);
    // A failed check returns from press() only: the test is marked as failed, but the caller
    // carries on with its next line.
    QVERIFY(iface && iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Tab until an item whose object name starts so has the keyboard focus; false after a whole
// round.
bool tabTo(test::RunningApp &app, const QString &objectName)
{
    // The trail of items passed is printed on failure, to show where the focus went instead.
    QStringList passed;
    for (int i = 0; i < 80; ++i) {
        // The focus is looked at before Tab is sent, so an item that already has it is accepted
        // without a key press.
        QQuickItem *focused = app.window->activeFocusItem();
        // Matching by prefix lets "serverCard:" accept whichever card has the focus, while a full
        // name such as "connectOrb" picks one item.
        if (focused && focused->objectName().startsWith(objectName))
            return true;
        // The class name identifies items that have no object name; a dash means nothing had the
        // focus.
        passed.append(focused ? focused->objectName() + QLatin1Char('/')
                                    + QString::fromLatin1(focused->metaObject()->className())
                              : QStringLiteral("-"));
        QTest::keyClick(app.window, Qt::Key_Tab);
    }
    qWarning() << "Tab passed" << passed;
    return false;
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::allowLoopbackPanel(); }

    // On every screen: each interactive item a screen reader reaches has a name and an
    // action and takes the keyboard focus; nothing hidden is exposed; the texts a user reads
    // there are readable with their current values.
    void everyScreenReadsOut_data()
    {
        // The section completes the object name "nav:…" of the button to press; every one of the
        // texts has to be found on that screen.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QStringList>("texts");
        QTest::addRow("dashboard") << "dashboard"
                                   << QStringList{QStringLiteral("Состояние подключения: Off"),
                                                  QStringLiteral("3 locations"), QStringLiteral("Сервер не выбран")};
        QTest::addRow("servers") << "servers"
                                 << QStringList{QStringLiteral("Servers"), QStringLiteral("ВСЕ СЕРВЕРЫ (3)")};
        QTest::addRow("statistics") << "statistics" << QStringList{QStringLiteral("Alpha"), QStringLiteral("42 ms")};
        QTest::addRow("subscription") << "subscription"
                                      << QStringList{QStringLiteral("Активна"), QStringLiteral("Серверов"),
                                                     QStringLiteral("3")};
        QTest::addRow("settings") << "settings"
                                  << QStringList{QStringLiteral("ПОДКЛЮЧЕНИЕ"), QStringLiteral("БЕЗОПАСНОСТЬ"),
                                                 QStringLiteral("https://localhost:8888/...")};
        QTest::addRow("support") << "support" << QStringList{QStringLiteral("Support")};
    }
    void everyScreenReadsOut()
    {
        QFETCH(QString, section);
        QFETCH(QStringList, texts);
        test::RunningApp app;
        start(app);
        press(app.find(QStringLiteral("nav:") + section));
        // For a QML Loader, status 1 is Ready: the section's page has been created.
        QTRY_VERIFY(app.find(QStringLiteral("pageLoader"))->property("status").toInt() == 1);

        QList<Node> nodes;
        // Each poll walks the tree afresh, since bindings may still be filling in values. The last
        // walk stays in nodes and is the one the checks below go through.
        const auto allRead = [&] {
            nodes = treeOf(app.window);
            const QStringList read = staticTexts(nodes);
            return std::all_of(texts.cbegin(), texts.cend(), [&](const QString &t) { return anyContains(read, t); });
        };
        // qWaitFor is used here so that a timeout can list the texts that were read.
        if (!QTest::qWaitFor(allRead, 5000))
            QFAIL(qPrintable(QStringLiteral("read: ") + staticTexts(nodes).join(QStringLiteral(" | "))));
        // The count keeps the loop from passing on a tree where it found nothing to check.
        int interactive = 0;
        for (const Node &node : std::as_const(nodes)) {
            // An interface need not have an object behind it, so the name for the message may be
            // empty.
            QObject *object = node.iface->object();
            const QString where = QStringLiteral("%1 \"%2\" (%3)")
                                      .arg(int(node.role))
                                      .arg(node.name, object ? object->objectName() : QString());
            // This comes before the role filter, so it covers plain texts and containers as well
            // as controls.
            QVERIFY2(!node.iface->state().invisible, qPrintable(QStringLiteral("hidden but exposed: ") + where));
            if (!isInteractive(node.role))
                continue;
            ++interactive;
            QVERIFY2(!node.name.trimmed().isEmpty(), qPrintable(QStringLiteral("no name: ") + where));
            QVERIFY2(node.iface->state().focusable, qPrintable(QStringLiteral("cannot take focus: ") + where));
            // Text fields are used by typing, so they need no action, only a name and the focus.
            if (node.role != QAccessible::EditableText) {
                QAccessibleActionInterface *actions = node.iface->actionInterface();
                QVERIFY2(actions && !actions->actionNames().isEmpty(),
                         qPrintable(QStringLiteral("no action: ") + where));
            }
        }
        // The six sections and the three caption buttons at least.
        QVERIFY2(interactive >= 9, qPrintable(QString::number(interactive)));
    }

    // What a screen reader invokes does what a click does, once.
    void actionsActLikeClicks()
    {
        test::RunningApp app;
        start(app);
        press(app.find(QStringLiteral("nav:settings")));
        QTRY_VERIFY(app.find(QStringLiteral("setting:killSwitch")));
        QObject *settings = &QmlContext::of(app.engine.get()).settings();
        // The starting value is read, not assumed, so the test holds whichever way the switch is
        // set by default.
        const bool before = settings->property("killSwitch").toBool();
        press(app.find(QStringLiteral("setting:killSwitch")));
        QTRY_COMPARE(settings->property("killSwitch").toBool(), !before);
        // Gives a second toggle time to arrive: if one press acted twice, the value would be back
        // at its start and the next line would fail.
        QTest::qWait(50);
        QCOMPARE(settings->property("killSwitch").toBool(), !before);

        QAccessibleInterface *toggle = accessibleOf(app.find(QStringLiteral("setting:killSwitch")));
        // Toggle is a separate action from press, so it is tried on its own; it also puts the
        // switch back.
        toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE(settings->property("killSwitch").toBool(), before);

        press(app.find(QStringLiteral("nav:servers")));
        QQuickItem *card = nullptr;
        // The lookup is repeated until the card exists, as the section's page appears some time
        // after the press. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((card = app.find(QStringLiteral("serverCard:all:Beta"))));
        press(card);
        // While nothing is chosen, value_or supplies an empty server, so polling never reads an
        // empty optional.
        QTRY_COMPARE(app.providers->selectedServerProvider().get().value_or(VpnServer()).id, QStringLiteral("Beta"));
        QCOMPARE(accessibleOf(card)->state().selected, true);
    }

    // A narrowed search leaves no hidden card for a screen reader to announce.
    void narrowedListExposesOnlyItsCards()
    {
        test::RunningApp app;
        start(app);
        press(app.find(QStringLiteral("nav:servers")));
        // Gamma has to be seen first; otherwise its absence below could just mean that the list
        // had not loaded yet.
        QTRY_VERIFY(app.find(QStringLiteral("serverCard:all:Gamma")));
        QmlContext::of(app.engine.get()).serverSections().setQuery(QStringLiteral("beta"));
        // Either outcome will do: the card's item may be destroyed or merely hidden. The tree walk
        // below then checks what is exposed.
        QTRY_VERIFY(!app.find(QStringLiteral("serverCard:all:Gamma"))
                    || !app.find(QStringLiteral("serverCard:all:Gamma"))->isVisible());
        QStringList cards;
        for (const Node &node : treeOf(app.window)) {
            if (node.role == QAccessible::Button && node.name.contains(QStringLiteral("City ")))
                cards.append(node.name);
        }
        // One card in the whole tree: Alpha and Gamma must be gone from it, not just from sight.
        QCOMPARE(cards.size(), 1);
        QVERIFY2(cards.first().startsWith(QStringLiteral("Beta, ")), qPrintable(cards.first()));
    }

    // Tab and Enter only: to Servers, a server chosen, back to the dashboard, connected.
    void keyboardOnlyConnects()
    {
        test::RunningApp app;
        const auto endpoint = app.packageStandInCore(QStringLiteral(PELQ_FAKE_CORE_PATH));
        start(app);
        AppProviders &cells = *app.providers;
        app.window->requestActivate();
        // Keyboard focus follows the active window, so no key is sent before the window is active.
        QTRY_VERIFY(app.window->isActive());
        // A trip to another section and back by shortcut comes first, so the Tab walk starts from
        // a dashboard that has been left and reopened.
        QTest::keyClick(app.window, Qt::Key_3, Qt::ControlModifier);
        QTRY_VERIFY(app.find(QStringLiteral("trafficMetric")));
        QTest::keyClick(app.window, Qt::Key_1, Qt::ControlModifier);

        QVERIFY(tabTo(app, QStringLiteral("nav:servers")));
        QTest::keyClick(app.window, Qt::Key_Return);
        QTRY_VERIFY(app.find(QStringLiteral("serverList")));
        // The list hands the focus to its current card, the first one in sight.
        QVERIFY(tabTo(app, QStringLiteral("serverCard:")));
        QTest::keyClick(app.window, Qt::Key_Return);
        // The choice has to be there before the next line reads its id.
        QTRY_VERIFY(cells.selectedServerProvider().get().has_value());
        // Which card comes first is up to the list, so the id is noted here and compared after
        // connecting, to show that the connect kept the user's choice.
        const QString chosen = cells.selectedServerProvider().get()->id;

        QVERIFY(tabTo(app, QStringLiteral("nav:dashboard")));
        QTest::keyClick(app.window, Qt::Key_Return);
        QTRY_VERIFY(app.find(QStringLiteral("connectOrb")));
        QVERIFY(tabTo(app, QStringLiteral("connectOrb")));
        QTest::keyClick(app.window, Qt::Key_Return);
        // Connecting involves a core being started, so it gets more than the usual five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(cells.connectionStateProvider().get(), VpnConnectionState::connected, 15000);
        QCOMPARE(cells.selectedServerProvider().get()->id, chosen);

        // Ctrl+1 … Ctrl+6 reach the sections too; the orb still has the focus ring's item.
        QTest::keyClick(app.window, Qt::Key_2, Qt::ControlModifier);
        QTRY_VERIFY(app.find(QStringLiteral("serverList")));
        QTest::keyClick(app.window, Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(app.find(QStringLiteral("connectOrb")));
        QVERIFY(tabTo(app, QStringLiteral("connectOrb")));
        // Space this time, where Return connected: both keys have to work the orb, and pressing it
        // while connected disconnects.
        QTest::keyClick(app.window, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(cells.connectionStateProvider().get(), VpnConnectionState::disconnected, 8000);
    }
};

// The window and its accessibility tree need a GUI application, which this macro creates.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
