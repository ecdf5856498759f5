/*
 * Starts the program in its real window with prepared settings and checks the window's size and
 * look, when the address dialog appears, and what it stores. Each test builds its own RunningApp,
 * puts entries into its store before start() and reads them back after the user's input. Opening
 * and submitting go through the controller, while text, focus and messages are read from the items
 * in the window. Because startup goes on in the background, checks either retry or wait for
 * startupFinished() before looking at the store.
 */
#include "allowed_host.h"
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "data/settings/settings_repository.h"
#include "data/subscription/subscription_repository.h"
#include "ui_test_support.h"

using namespace pelq;

namespace {

// The store entry that holds the settings as JSON. Its absence is how the tests below see that
// nothing was saved.
const QString kKey = QStringLiteral("pelq_settings_v1");

QString validUrl()
{
    return QStringLiteral("https://%1:8888/AbCdEf").arg(allowedSubscriptionHost());
}

}  // namespace

class TestFirstRun : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the tests that submit an address.
    void initTestCase() { test::allowLoopbackPanel(); }

    void windowOptions()
    {
        test::RunningApp app;
        // With an address stored before the start, the dialog stays away and the plain window can
        // be checked.
        app.store->values.insert(kKey, json::compact(AppSettings{}.copyWith({.subscriptionUrl = validUrl()}).toJson()));
        app.start();
        QCOMPARE(app.window->size(), QSize(1180, 760));
        QCOMPARE(app.window->minimumSize(), QSize(1024, 680));
        QVERIFY(app.window->flags() & Qt::FramelessWindowHint);
        QCOMPARE(app.window->color(), QColor::fromRgba(0xFF0A0B0F));
        const QRect area = app.window->screen()->availableGeometry();
        // QRect::center() rounds to whole pixels, so one pixel per axis is allowed. An area 1921
        // wide has its centre at 960, while a 1180 wide window placed at 370 has its centre at
        // 959.
        const QPoint offset = app.window->geometry().center() - area.center();
        QVERIFY2(offset.manhattanLength() <= 2, "the window is centred in the available area");
        // Asks for less than the minimum in both directions; the window may take a moment to
        // settle, hence the retry.
        app.window->resize(800, 500);
        QTRY_VERIFY(app.window->width() >= 1024 && app.window->height() >= 680);
    }

    void storedUrlSkipsTheDialog_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("dialogShown");
        // Names under .invalid never resolve, so the fetch reaches no panel. The row shows that an
        // address has to be present, not reachable, to skip the dialog.
        QTest::addRow("address stored") << QStringLiteral("https://x.invalid:8888/a") << false;
        QTest::addRow("only white space") << QStringLiteral("  \t") << true;
    }
    void storedUrlSkipsTheDialog()
    {
        QFETCH(QString, stored);
        QFETCH(bool, dialogShown);
        test::RunningApp app;
        // Kept as text to compare the stored entry character by character later.
        const QString storedText = json::compact(AppSettings{}.copyWith({.subscriptionUrl = stored}).toJson());
        app.store->values.insert(kKey, storedText);
        app.start();
        if (dialogShown) {
            QTRY_VERIFY(app.controller->firstRunDialogOpen());
            QTRY_VERIFY(app.find(QStringLiteral("subscriptionUrlField"))->isVisible());
        } else {
            // Waiting for the end of startup gives an unwanted write the time to happen before the
            // store is compared.
            blockingWait(app.controller->startupFinished());
            QVERIFY(!app.controller->firstRunDialogOpen());
            // The settings are not written back; the fetch may keep the hardware id's copy.
            QCOMPARE(app.store->values.value(kKey), storedText);
            // Removing an absent entry does nothing, so the next check holds whether or not the
            // fetch stored it.
            app.store->values.remove(SubscriptionRepository::kHwidEntry);
            QCOMPARE(app.store->values.keys(), QStringList{kKey});
        }
    }

    void dismissingBringsTheDialogBack_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::addRow("escape") << true;
        QTest::addRow("tap outside") << false;
    }
    // Closing the dialog in either way must bring it back with an error, keep the typed text and
    // save nothing.
    void dismissingBringsTheDialogBack()
    {
        QFETCH(bool, byEscape);
        test::RunningApp app;
        app.start();
        auto *field = app.find(QStringLiteral("subscriptionUrlField"));
        QTRY_VERIFY(field && field->hasActiveFocus());
        test::typeText(app.window, QStringLiteral("typed text"));

        if (byEscape)
            QTest::keyClick(app.window, Qt::Key_Escape);
        else
            QTest::mouseClick(app.window, Qt::LeftButton, {}, QPoint(5, 5));

        // The message asks for an address although the field holds text: dismissing does not
        // submit what was typed.
        QTRY_COMPARE(app.controller->firstRunError(), QStringLiteral("Введите URL подписки"));
        QTRY_VERIFY(app.controller->firstRunDialogOpen());
        QTRY_VERIFY(app.find(QStringLiteral("subscriptionUrlError"))->isVisible());
        QCOMPARE(app.find(QStringLiteral("subscriptionUrlError"))->property("text").toString(),
                 QStringLiteral("Введите URL подписки"));
        // Uses the pointer found before the dismissal, so the same field has to come back, not a
        // new one.
        QTRY_VERIFY(field->isVisible());
        QCOMPARE(field->property("text").toString(), QStringLiteral("typed text"));
        QVERIFY(!app.store->values.contains(kKey));
    }

    void invalidThenValidAddress()
    {
        test::RunningApp app;
        app.start();
        auto *field = app.find(QStringLiteral("subscriptionUrlField"));
        QTRY_VERIFY(field && field->hasActiveFocus());

        // Well formed but not HTTPS, so it is refused with its own message and the dialog stays
        // open.
        test::typeText(app.window, QStringLiteral("http://example.org"));
        QTest::keyClick(app.window, Qt::Key_Return);
        QTRY_COMPARE(app.find(QStringLiteral("subscriptionUrlError"))->property("text").toString(),
                     QStringLiteral("Разрешены только адреса по HTTPS"));
        QVERIFY(app.controller->firstRunDialogOpen());
        QVERIFY(!app.store->values.contains(kKey));

        // Typing adds to what the field holds, so the refused address is cleared first.
        field->setProperty("text", QString());
        // The spaces around the address must be gone in the stored value compared below.
        test::typeText(app.window, QStringLiteral("  ") + validUrl() + QStringLiteral("  "));
        QTest::keyClick(app.window, Qt::Key_Return);
        blockingWait(app.controller->startupFinished());
        QVERIFY(!app.controller->firstRunDialogOpen());
        QTRY_VERIFY(!field->isVisible());

        const QString stored = app.store->values.value(kKey);
        // Compares the whole entry, so a submission that also changed another setting would fail.
        QCOMPARE(stored, json::compact(AppSettings{}.copyWith({.subscriptionUrl = validUrl()}).toJson()));
        QCOMPARE(blockingWait(app.providers->settingsProvider().future()).subscriptionUrl, validUrl());
    }

    // Damaged settings: the user is told once, the dialog asks for the address, and nothing
    // goes to a panel meanwhile.
    void damagedSettingsAreSaidAndTheAddressAsked()
    {
        test::RunningApp app;
        // The string is cut off before its closing quote, so this cannot be read as JSON.
        app.store->values.insert(kKey, QStringLiteral("{\"subscriptionUrl\":\"https://x"));
        app.start();
        QTRY_VERIFY(app.controller->firstRunDialogOpen());
        // Returns an empty string while there is no snack bar, which lets the retry below go on
        // instead of reading through a null pointer.
        const auto snackText = [&app] {
            QQuickItem *text = app.find(QStringLiteral("snackBarText"));
            return text ? text->property("text").toString() : QString();
        };
        QTRY_COMPARE(snackText(), SettingsRepository::kDamagedNotice);
        // The damaged text must be set aside once and unchanged, so nothing the user had is lost.
        QCOMPARE(app.store->keptAside.size(), 1);
        QCOMPARE(app.store->keptAside.first().value(kKey), QStringLiteral("{\"subscriptionUrl\":\"https://x"));
        // The list must load as empty, not fail; with no sync error below, no fetch was tried and
        // failed.
        QVERIFY(blockingWait(app.providers->serversProvider().future()).isEmpty());
        QCOMPARE(app.providers->subscriptionSyncErrorProvider().get(), std::nullopt);
    }

    // The same path as the Return key, taken with the mouse.
    void continueButtonSubmits()
    {
        test::RunningApp app;
        app.start();
        auto *field = app.find(QStringLiteral("subscriptionUrlField"));
        QTRY_VERIFY(field && field->hasActiveFocus());
        test::typeText(app.window, validUrl());
        auto *button = app.find(QStringLiteral("continueButton"));
        QVERIFY(button);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centre.toPoint());
        blockingWait(app.controller->startupFinished());
        QVERIFY(app.store->values.value(kKey).contains(validUrl()));
    }
};

// Supplies main(); the moc file below is needed because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestFirstRun)
#include "tst_first_run.moc"
