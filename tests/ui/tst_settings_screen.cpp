// The settings screen and the first-run dialog in the real window, driven by pointer and
// keyboard; one screenshot per state, written into the build tree for review.
#include "allowed_host.h"
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "fake_launch_at_login.h"
#include "local_http_server.h"
#ifdef Q_OS_LINUX
#include "platform/linux/xdg_autostart.h"
#endif
#include "scoped_environment.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QImage>

using namespace pelq;

namespace {

const QString kKey = QStringLiteral("pelq_settings_v1");

using test::allowedSubscriptionUrl;

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Scrolls the settings column so the item is inside the window, as a user would.
void reveal(QQuickItem *item)
{
    QQuickItem *flick = item->parentItem();
    while (flick && flick->objectName() != QLatin1String("settingsScroll"))
        flick = flick->parentItem();
    QVERIFY(flick);
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal most = qMax(0.0, flick->property("contentHeight").toReal() - flick->height());
    flick->setProperty("contentY", qBound(0.0, top - flick->height() / 2, most));
    QTRY_VERIFY(item->mapToScene(QPointF(0, item->height())).y() <= item->window()->height());
}

// A point on the row's label, well away from its switch (scrolled into view first).
QPoint labelOf(QQuickItem *row)
{
    reveal(row);
    return row->mapToScene(QPointF(40, row->height() / 2)).toPoint();
}

Json storedJson(const test::RunningApp &app)
{
    return json::parse(app.store->values.value(kKey));
}

// Starts the program (with these settings stored, else with what its store holds) and opens
// the settings section.
void startOnSettings(test::RunningApp &app, const std::optional<AppSettings> &settings)
{
    if (settings)
        app.store->values.insert(kKey, json::compact(settings->toJson()));
    app.start();
    blockingWait(app.controller->startupFinished());
    QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:settings"))));
    QTRY_VERIFY(app.find(QStringLiteral("setting:killSwitch")));
    QTRY_VERIFY(app.find(QStringLiteral("setting:killSwitch"))->isVisible());
}

AppSettings withUrl(const QString &url)
{
    return AppSettings{}.copyWith({.autoUpdateSubscription = false, .subscriptionUrl = url});
}

QString grabAndSave(QQuickWindow *window, const QString &name)
{
    const QImage image = window->grabWindow();
    const QString dir = QStringLiteral(PELQ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    image.save(path);
    return path;
}

bool switchShown(const test::RunningApp &app, const QString &row)
{
    return app.find(row + QStringLiteral(":switch"))->property("checked").toBool();
}

QString snackText(const test::RunningApp &app)
{
    return app.find(QStringLiteral("snackBarText"))->property("text").toString();
}

// Subscription bodies of two panels on one loopback server, told apart by path.
QByteArray panelBody(const QString &prefix)
{
    QByteArray body;
    for (int i = 1; i <= 3; ++i)
        body +=
            QStringLiteral(
                "vless://11111111-2222-3333-4444-55555555555%1@127.0.0.2:%2?security=reality&pbk=k&type=tcp#%3%20%1\n")
                .arg(i)
                .arg(1000 + i)
                .arg(prefix)
                .toUtf8();
    return body;
}

QStringList serverNames(const test::RunningApp &app)
{
    QStringList names;
    const std::optional<VpnServerList> &servers = app.providers->serversProvider().state().value();
    if (servers) {
        for (const VpnServer &s : *servers)
            names.append(s.name);
    }
    return names;
}

}  // namespace

class TestSettingsScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::allowLoopbackPanel(); }

    // A click on a row's label or on its switch, Space on a focused row, and the DNS choice
    // each store their own field; all of it is read back after a restart.
    void controlsStoreTheirFieldAndSurviveARestart()
    {
        const AppSettings start = withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a")));
        std::shared_ptr<test::MemoryPreferenceStore> store;
        Json expected = start.toJson();
        {
            test::RunningApp app;
            store = app.store;
            startOnSettings(app, start);
            const QStringList rows = {QStringLiteral("autoUpdateSubscription"),
                                      QStringLiteral("autoConnect"),
                                      QStringLiteral("killSwitch"),
                                      QStringLiteral("ipv6Protection"),
                                      QStringLiteral("dnsLeakProtection"),
                                      QStringLiteral("loggingEnabled")};
            for (const QString &key : rows) {
                auto *row = app.find(QStringLiteral("setting:") + key);
                const bool before = expected[key.toStdString()].get<bool>();
                QCOMPARE(switchShown(app, QStringLiteral("setting:") + key), before);
                QTest::mouseClick(app.window, Qt::LeftButton, {}, labelOf(row));
                expected[key.toStdString()] = !before;
                QTRY_COMPARE(json::compact(storedJson(app)), json::compact(expected));
                QCOMPARE(switchShown(app, QStringLiteral("setting:") + key), !before);
            }
            // On the switch itself, then Space on the focused row: back and forth.
            auto *logging = app.find(QStringLiteral("setting:loggingEnabled"));
            reveal(logging);
            QTest::mouseClick(app.window, Qt::LeftButton, {},
                              centreOf(app.find(QStringLiteral("setting:loggingEnabled:switch"))));
            expected["loggingEnabled"] = false;
            QTRY_COMPARE(json::compact(storedJson(app)), json::compact(expected));
            QVERIFY(logging->hasActiveFocus());
            QTest::keyClick(app.window, Qt::Key_Space);
            expected["loggingEnabled"] = true;
            QTRY_COMPARE(json::compact(storedJson(app)), json::compact(expected));

            auto *dns = app.find(QStringLiteral("setting:dnsMode"));
            dns->forceActiveFocus();
            QTest::keyClick(app.window, Qt::Key_Down);
            expected["dnsMode"] = "google";
            QTRY_COMPARE(json::compact(storedJson(app)), json::compact(expected));
            QCOMPARE(dns->property("currentText").toString(), QStringLiteral("google"));
        }

        test::RunningApp again;
        again.store = store;
        startOnSettings(again, std::nullopt);
        QCOMPARE(json::compact(storedJson(again)), json::compact(expected));
        const QStringList rows = {QStringLiteral("autoUpdateSubscription"), QStringLiteral("autoConnect"),
                                  QStringLiteral("killSwitch"), QStringLiteral("loggingEnabled")};
        for (const QString &key : rows)
            QCOMPARE(switchShown(again, QStringLiteral("setting:") + key), expected[key.toStdString()].get<bool>());
        QCOMPARE(again.find(QStringLiteral("setting:dnsMode"))->property("currentText").toString(),
                 QStringLiteral("google"));
        grabAndSave(again.window, QStringLiteral("settings-loaded"));
    }

    // Two rows clicked back to back, the second before the first is stored: both stored.
    void twoSwitchesBackToBack()
    {
        test::RunningApp app;
        auto launch = std::make_shared<test::FakeLaunchAtLogin>();
        launch->hold = std::make_shared<AsyncEvent>();
        app.launchAtLogin = launch;
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"))));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, labelOf(app.find(QStringLiteral("setting:launchAtStartup"))));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, labelOf(app.find(QStringLiteral("setting:killSwitch"))));
        // Both show their new value while the first waits for the entry.
        QVERIFY(switchShown(app, QStringLiteral("setting:launchAtStartup")));
        QVERIFY(!switchShown(app, QStringLiteral("setting:killSwitch")));
        launch->hold->set();
        QTRY_COMPARE(storedJson(app)["killSwitch"], Json(false));
        QCOMPARE(storedJson(app)["launchAtStartup"], Json(true));
        QCOMPARE(launch->calls, QList<bool>{true});
    }

    // A launch-at-login backend that refuses: nothing stored, the switch back off, the reason
    // in a snack bar.
    void failedLaunchAtLogin()
    {
        test::RunningApp app;
        auto launch = std::make_shared<test::FakeLaunchAtLogin>();
        launch->fail = true;
        app.launchAtLogin = launch;
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"))));
        const QString before = app.store->values.value(kKey);
        auto *row = app.find(QStringLiteral("setting:launchAtStartup"));
        QCOMPARE(row->property("label").toString(),
#ifdef Q_OS_WIN
                 QStringLiteral("Запуск с Windows"));
#else
                 QStringLiteral("Запуск при входе в систему"));
#endif
        QTest::mouseClick(app.window, Qt::LeftButton, {}, labelOf(row));
        QTRY_VERIFY(snackText(app).startsWith(QStringLiteral("Не удалось изменить запуск при входе в систему: ")));
        QVERIFY(snackText(app).contains(test::FakeLaunchAtLogin::kFailure));
        QVERIFY(!switchShown(app, QStringLiteral("setting:launchAtStartup")));
        QCOMPARE(app.store->values.value(kKey), before);
        QTRY_COMPARE(app.find(QStringLiteral("snackBar"))->opacity(), 1.0);
        grabAndSave(app.window, QStringLiteral("settings-launch-failed"));
    }

    // The real autostart entry under the user's configuration folder, made and removed.
    void launchAtLoginWritesTheAutostartEntry()
    {
#ifndef Q_OS_LINUX
        QSKIP("the autostart entry is the Linux mechanism");
#else
        QTemporaryDir config;
        test::ScopedEnvironment env{{"XDG_CONFIG_HOME", config.path().toUtf8()}};
        test::RunningApp app;
        app.launchAtLogin = std::make_shared<XdgAutostart>(QCoreApplication::applicationFilePath());
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"))));
        const QString entry = QDir(config.path()).filePath(QStringLiteral("autostart/pelq-vpn.desktop"));
        auto *row = app.find(QStringLiteral("setting:launchAtStartup"));

        QTest::mouseClick(app.window, Qt::LeftButton, {}, labelOf(row));
        QTRY_COMPARE(storedJson(app)["launchAtStartup"], Json(true));
        QVERIFY(QFile::exists(entry));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(QCoreApplication::applicationFilePath().toUtf8()));

        QTest::mouseClick(app.window, Qt::LeftButton, {}, labelOf(row));
        QTRY_COMPARE(storedJson(app)["launchAtStartup"], Json(false));
        QVERIFY(!QFile::exists(entry));
#endif
    }

    // Typing in the address field: the error line and the two buttons follow the text.
    void addressField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("errorLine");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<QString>("enterNotice");
        QTest::addRow("empty") << QString() << QString() << false << QString();
        QTest::addRow("stored address with spaces")
            << QStringLiteral("  ") + allowedSubscriptionUrl(QStringLiteral("/sub/a")) + QStringLiteral("  ")
            << QString() << false << QStringLiteral("URL подписки сохранён");
        QTest::addRow("another host") << QStringLiteral("https://sub.example.org:8888/AbCdEf")
                                      << QStringLiteral("Разрешён только домен ") + allowedSubscriptionHost() << false
                                      << QString();
        QTest::addRow("valid new address") << allowedSubscriptionUrl(QStringLiteral("/sub/b"), true) << QString()
                                           << true << QStringLiteral("URL подписки сохранён");
    }
    void addressField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, errorLine);
        QFETCH(bool, buttons);
        QFETCH(QString, enterNotice);
        test::RunningApp app;
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"))));
        auto *field = app.find(QStringLiteral("settingsUrlField"));
        QCOMPARE(field->property("text").toString(), allowedSubscriptionUrl(QStringLiteral("/sub/a")));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(field));
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(app.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(app.window, Qt::Key_Backspace);
        test::typeText(app.window, typed);
        QCOMPARE(field->property("text").toString(), typed);

        auto *error = app.find(QStringLiteral("settingsUrlError"));
        QCOMPARE(error->isVisible(), !errorLine.isEmpty());
        QCOMPARE(error->property("text").toString(), errorLine);
        QCOMPARE(app.find(QStringLiteral("saveUrlButton"))->isEnabled(), buttons);
        QCOMPARE(app.find(QStringLiteral("saveAndRefreshButton"))->isEnabled(), buttons);
        if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("another host"))
            grabAndSave(app.window, QStringLiteral("settings-url-other-host"));

        const QString before = app.store->values.value(kKey);
        QTest::keyClick(app.window, Qt::Key_Return);
        if (enterNotice.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(app.store->values.value(kKey), before);
        } else {
            QTRY_COMPARE(snackText(app), enterNotice);
            QCOMPARE(storedJson(app)["subscriptionUrl"], Json(typed.trimmed().toStdString()));
        }
        // Enter never adds a line.
        QCOMPARE(field->property("text").toString(), typed);
    }

    // An address saved elsewhere replaces the text only while the field has no focus.
    void followsTheSettings_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addRow("focused: text kept") << true;
        QTest::addRow("not focused: replaced") << false;
    }
    void followsTheSettings()
    {
        QFETCH(bool, focused);
        test::RunningApp app;
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"))));
        auto *field = app.find(QStringLiteral("settingsUrlField"));
        if (focused) {
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(field));
            QTRY_VERIFY(field->hasActiveFocus());
            test::typeText(app.window, QStringLiteral("/more"));
        }
        const QString typed = field->property("text").toString();
        const QString elsewhere = allowedSubscriptionUrl(QStringLiteral("/sub/elsewhere"));
        const AppSettings::Changes changes{.subscriptionUrl = elsewhere};
        blockingWait(app.providers->settingsProvider().update(changes));
        if (focused) {
            QCOMPARE(field->property("text").toString(), typed);
        } else {
            QTRY_COMPARE(field->property("text").toString(), elsewhere);
            QCOMPARE(field->property("cursorPosition").toInt(), elsewhere.size());
        }
    }

    // A chosen server whose own profile decides DNS and routing: the security card says in one
    // line which settings do not hold for it, read out as text; another server clears it.
    void serverThatDecidesItsSettings()
    {
        test::RunningApp app;
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"))));
        auto *line = app.find(QStringLiteral("serverDecides"));
        QVERIFY(line);
        QVERIFY(!line->isVisible());

        VpnServer profiled;
        profiled.id = profiled.name = QStringLiteral("P");
        profiled.shareUri = QStringLiteral("xray-profile://p");
        profiled.xrayProfileJson = QStringLiteral(
            R"({"inbounds":[{"tag":"socks","port":10808,"protocol":"socks"}],"dns":{"servers":["1.1.1.1"]},)"
            R"("outbounds":[{"tag":"proxy","protocol":"trojan"}],)"
            R"("routing":{"rules":[{"domain":["example.ru"],"outboundTag":"direct"}]}})");
        app.providers->selectedServerProvider().set(profiled);
        QTRY_VERIFY(line->isVisible());
        const QString expected = QStringLiteral(
            "Профиль выбранного сервера задаёт это сам: DNS, Kill Switch — здесь для него не действует.");
        QCOMPARE(line->property("text").toString(), expected);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(line);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), expected);
        reveal(line);
        grabAndSave(app.window, QStringLiteral("settings-server-decides"));

        VpnServer linked;
        linked.id = linked.name = QStringLiteral("L");
        linked.shareUri = QStringLiteral("vless://u@h.example:443");
        app.providers->selectedServerProvider().set(linked);
        QTRY_VERIFY(!line->isVisible());
    }

    // "Сохранить и обновить" with a second panel: the spinner while it runs, then that panel's
    // servers in the list and the notice.
    void saveAndRefreshSwitchesPanels()
    {
        test::LocalHttpServer panel;
        panel.useTls();
        QVERIFY2(panel.listen(QHostAddress::LocalHost, 8888), "port 8888 is taken");
        panel.setHandler([](const test::RecordedRequest &request) {
            test::ScriptedResponse response = test::ScriptedResponse::text(
                200, panelBody(request.target.contains("/sub/b") ? QStringLiteral("Beta") : QStringLiteral("Alpha")));
            if (request.target.contains("/sub/b"))
                response.delay = std::chrono::milliseconds(1200);
            return response;
        });
        test::RunningApp app;
        startOnSettings(app, withUrl(allowedSubscriptionUrl(QStringLiteral("/sub/a"), true)));
        QTRY_COMPARE(serverNames(app).size(), 3);
        QVERIFY(serverNames(app).first().startsWith(QStringLiteral("Alpha")));

        auto *field = app.find(QStringLiteral("settingsUrlField"));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(field));
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(app.window, Qt::Key_End);
        QTest::keyClick(app.window, Qt::Key_Backspace);
        test::typeText(app.window, QStringLiteral("b"));
        auto *refresh = app.find(QStringLiteral("saveAndRefreshButton"));
        QVERIFY(refresh->isEnabled());
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(refresh));

        QTRY_VERIFY(app.find(QStringLiteral("saveUrlSpinner"))->isVisible());
        QVERIFY(!refresh->isEnabled());
        QVERIFY(!app.find(QStringLiteral("saveUrlButton"))->isEnabled());
        QTest::qWait(200);
        grabAndSave(app.window, QStringLiteral("settings-saving"));

        QTRY_COMPARE_WITH_TIMEOUT(snackText(app), QStringLiteral("URL сохранён, подписка обновлена"), 10000);
        QVERIFY(!app.find(QStringLiteral("saveUrlSpinner"))->isVisible());
        QCOMPARE(storedJson(app)["subscriptionUrl"],
                 Json(allowedSubscriptionUrl(QStringLiteral("/sub/b"), true).toStdString()));
        const QStringList names = serverNames(app);
        QCOMPARE(names.size(), 3);
        for (const QString &name : names)
            QVERIFY2(name.startsWith(QStringLiteral("Beta")), qPrintable(names.join(u',')));
    }

    // The first-run dialog in the program's look: the theme's panel and hairline, dimmed
    // window behind; empty, then with the rule's message after Enter.
    void firstRunDialogLook()
    {
        test::RunningApp app;
        app.start();
        auto *field = app.find(QStringLiteral("subscriptionUrlField"));
        QTRY_VERIFY(field && field->hasActiveFocus());
        QTest::qWait(300);
        const QImage empty = app.window->grabWindow();
        grabAndSave(app.window, QStringLiteral("first-run-empty"));
        // Just inside the dialog's top left corner: the theme's panel colour.
        auto *title = app.find(QStringLiteral("firstRunTitle"));
        QVERIFY(title);
        const QPoint inside = title->mapToScene(QPointF(30, 8)).toPoint() * empty.devicePixelRatio();
        const QColor panelColour = empty.pixelColor(inside);
        QVERIFY2(qAbs(panelColour.red() - 0x12) <= 2 && qAbs(panelColour.green() - 0x13) <= 2
                     && qAbs(panelColour.blue() - 0x18) <= 2,
                 qPrintable(panelColour.name()));
        // The window behind is dimmed.
        const QColor corner = empty.pixelColor(5, empty.height() - 5);
        QVERIFY2(corner.lightness() < 12, qPrintable(corner.name()));

        QTest::keyClick(app.window, Qt::Key_Return);
        QTRY_VERIFY(app.find(QStringLiteral("subscriptionUrlError"))->isVisible());
        QCOMPARE(app.find(QStringLiteral("subscriptionUrlError"))->property("text").toString(),
                 QStringLiteral("Введите URL подписки"));
        QTest::qWait(200);
        grabAndSave(app.window, QStringLiteral("first-run-error"));
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
