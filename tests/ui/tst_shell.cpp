// The real window: navigation, title bar, and one screenshot per route (plus maximised),
// written into the build tree for review.
#include "allowed_host.h"
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "ui_test_support.h"

#include <QDir>
#include <QImage>
#include <QSet>

using namespace pelq;

namespace {

const QString kSettingsKey = QStringLiteral("pelq_settings_v1");

QString validUrl()
{
    return QStringLiteral("https://%1/sub/AbCdEf").arg(allowedSubscriptionHost());
}

// The order counts: the navigation test clicks through this list and then expects the page of the
// last entry, support, to be showing.
const QStringList kNavNames = {QStringLiteral("dashboard"),    QStringLiteral("servers"),  QStringLiteral("statistics"),
                               QStringLiteral("subscription"), QStringLiteral("settings"), QStringLiteral("support")};

// A started program with a stored subscription, so no first-run dialog covers the shell.
void startWithSubscription(test::RunningApp &app)
{
    // The settings have to be in the store before start(), because start-up decides from them
    // whether the first-run dialog opens.
    app.store->values.insert(kSettingsKey,
                             json::compact(AppSettings{}.copyWith({.subscriptionUrl = validUrl()}).toJson()));
    app.start();
    // Waiting here lets callers compare properties at once, without polling for start-up to end.
    blockingWait(app.controller->startupFinished());
}

// QTest's mouse functions take window coordinates, so the item's local centre is mapped to the
// scene. A 40 by 30 item placed unscaled at (100, 50) gives (120, 65).
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Joins the names of all selected entries, so comparing the result with one name also proves that
// no other entry is selected. Two selected entries give "dashboard,servers", none gives an empty
// string, and an absent item gives "missing servers", which makes the failure message explain
// itself.
QString selectedNav(const test::RunningApp &app)
{
    QStringList selected;
    for (const QString &name : kNavNames) {
        const QQuickItem *item = app.find(QStringLiteral("nav:") + name);
        if (!item)
            return QStringLiteral("missing ") + name;
        if (item->property("selected").toBool())
            selected.append(name);
    }
    return selected.join(u',');
}

// Not blank: many colours, and a good share of pixels that differ from the corner.
void verifyNotBlank(const QImage &image)
{
    // The bottom right pixel stands for the background; the share of differing pixels is measured
    // against it.
    const QRgb corner = image.pixel(image.width() - 1, image.height() - 1);
    QSet<QRgb> colours;
    qint64 differing = 0;
    // Every second pixel in both directions is enough and costs a quarter of the work: 1180 by 760
    // gives 590 * 380 = 224200 samples.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            colours.insert(p);
            // The three channel differences are added up, so slight shading does not count: 4 + 4
            // + 4 = 12 is still background, 5 + 4 + 4 = 13 is not.
            if (qAbs(qRed(p) - qRed(corner)) + qAbs(qGreen(p) - qGreen(corner)) + qAbs(qBlue(p) - qBlue(corner)) > 12)
                ++differing;
        }
    }
    const qint64 sampled = qint64(image.width() / 2) * (image.height() / 2);
    QVERIFY2(colours.size() > 200, qPrintable(QStringLiteral("only %1 colours").arg(colours.size())));
    // Multiplying by 20 keeps the 5% test in whole numbers. With 224200 samples, more than 11210
    // must differ.
    QVERIFY2(differing * 20 > sampled, "fewer than 5% of the pixels differ from the background");
}

// Returns the same image it writes, so the checks that follow judge exactly the pixels in the PNG.
// An earlier file of that name is replaced.
QImage grabAndSave(QQuickWindow *window, const QString &name)
{
    QImage image = window->grabWindow();
    const QString dir = QStringLiteral(PELQ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    return image;
}

}  // namespace

// Each test builds its own program, so a selected section, a connection state or a window size
// never carries over into the next test.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::allowLoopbackPanel(); }

    void navigationSelectsExactlyTheCurrentSection()
    {
        test::RunningApp app;
        startWithSubscription(app);
        QCOMPARE(selectedNav(app), QStringLiteral("dashboard"));
        QCOMPARE(app.find(QStringLiteral("pageTitle"))->property("text").toString(), QStringLiteral("Dashboard"));

        // The first click lands on dashboard, which is already selected, so the loop also covers
        // that clicking the current section keeps it selected.
        for (const QString &name : kNavNames) {
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:") + name)));
            QTRY_COMPARE(selectedNav(app), name);
        }
        QCOMPARE(app.find(QStringLiteral("pageTitle"))->property("text").toString(), QStringLiteral("Support"));
        QCOMPARE(app.find(QStringLiteral("appShell"))->property("currentPath").toString(), QStringLiteral("/support"));
    }

    void badgeFollowsTheConnectionCell()
    {
        test::RunningApp app;
        startWithSubscription(app);
        auto *badge = app.find(QStringLiteral("connectionBadge"));
        QCOMPARE(badge->property("label").toString(), QStringLiteral("Off"));
        // Only the cell is set; no connection is made. The label is compared without polling, so
        // the badge has to update before set() returns.
        app.providers->connectionStateProvider().set(VpnConnectionState::connected);
        QCOMPARE(badge->property("label").toString(), QStringLiteral("Protected"));
        QCOMPARE(badge->property("stateColor").value<QColor>(), QColor::fromRgba(0xFF3DD68C));
        app.providers->connectionStateProvider().set(VpnConnectionState::error);
        QCOMPARE(badge->property("label").toString(), QStringLiteral("Error"));
    }

    // A maximise that does not come from the title bar still swaps the icon; the buttons
    // and a double click on the title area maximise and restore.
    void maximiseAndRestore()
    {
        test::RunningApp app;
        startWithSubscription(app);
        auto *maximize = app.find(QStringLiteral("maximizeButton"));
        QCOMPARE(maximize->property("icon").toString(), QStringLiteral("crop_square"));
        QCOMPARE(maximize->property("iconSize").toReal(), 14.0);
        const QSize normalSize = app.window->size();

        // Called on the window and not through the button, so the icon can only change by
        // following the window's own state.
        app.window->showMaximized();
        QTRY_COMPARE(maximize->property("icon").toString(), QStringLiteral("filter_none"));
        QCOMPARE(maximize->property("iconSize").toReal(), 12.0);

        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(maximize));
        // Visibility, icon and size may settle at different moments after the click, so each is
        // polled separately.
        QTRY_COMPARE(app.window->visibility(), QWindow::Windowed);
        QTRY_COMPARE(maximize->property("icon").toString(), QStringLiteral("crop_square"));
        QTRY_COMPARE(app.window->size(), normalSize);

        auto *title = app.find(QStringLiteral("titleArea"));
        QTest::mouseDClick(app.window, Qt::LeftButton, {}, centreOf(title));
        QTRY_COMPARE(app.window->visibility(), QWindow::Maximized);
        QTRY_VERIFY(app.window->width() > normalSize.width());
        // The centre is worked out again because the title area may have another size and position
        // while the window is maximised.
        QTest::mouseDClick(app.window, Qt::LeftButton, {}, centreOf(title));
        QTRY_COMPARE(app.window->visibility(), QWindow::Windowed);
    }

    void minimiseAndClose()
    {
        test::RunningApp app;
        startWithSubscription(app);
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("minimizeButton"))));
        QTRY_COMPARE(app.window->visibility(), QWindow::Minimized);

        // A minimised window has no title bar to click, so it is restored from code and must be
        // exposed again before the close button can be pressed.
        app.window->showNormal();
        QTRY_COMPARE(app.window->visibility(), QWindow::Windowed);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("closeButton"))));
        QTRY_VERIFY(!app.window->isVisible());
    }

    // One PNG per route at the start-up size, and one maximised, with a connected session.
    void screenshots()
    {
        test::RunningApp app;
        startWithSubscription(app);
        app.providers->connectionStateProvider().set(VpnConnectionState::connected);
        for (const QString &name : kNavNames) {
            QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("nav:") + name)));
            QTRY_COMPARE(selectedNav(app), name);
            // The selected property changes before the animations end, so the wait above is not
            // enough for a stable picture.
            QTest::qWait(400);  // hover and colour animations settle
            const QImage image = grabAndSave(app.window, QStringLiteral("route-") + name);
            // A grabbed image is measured in device pixels: with a ratio of 2 the expected size is
            // 2360 by 1520.
            QCOMPARE(image.size(), QSize(1180, 760) * app.window->devicePixelRatio());
            verifyNotBlank(image);
        }

        app.window->showMaximized();
        QTRY_COMPARE(app.window->visibility(), QWindow::Maximized);
        const QSize available = app.window->screen()->availableGeometry().size();
        // The window can report itself maximised before it has its new size, so the width is
        // polled too, with 2 pixels of tolerance.
        QTRY_VERIFY(app.window->size().width() >= available.width() - 2);
        QTest::qWait(400);
        const QImage image = grabAndSave(app.window, QStringLiteral("maximized"));
        QCOMPARE(image.size(), app.window->size() * app.window->devicePixelRatio());
        QVERIFY(image.width() > 1180);
        verifyNotBlank(image);
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
