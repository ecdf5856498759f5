// The subscription, statistics and support screens in the real window: their states (each
// with a screenshot), the support tiles opening links through the desktop's default handler,
// and the support report after a failed connect.
#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/formatters.h"
#include "core/utils/json.h"
#include "data/vpn/public_ip_service.h"
#include "local_http_server.h"
#include "scoped_environment.h"
#include "ui_test_support.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>

using namespace pelq;

namespace {

const QString kSettingsKey = QStringLiteral("pelq_settings_v1");
// This token and the user id below are placed in the settings and the links on purpose; the report
// test later searches the saved text for them.
const QString kToken = QStringLiteral("Tk7pQ2wErT9yUiO3");
const QString kUserId = QStringLiteral("8e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");

// Builds a server whose id, name and latency follow from n: n = 3 gives s3, "Frankfurt 3" and 115
// ms. The country code is in lower case, while the report is expected to show DE.
VpnServer server(int n, bool favourite)
{
    VpnServer s;
    s.id = QStringLiteral("s%1").arg(n);
    s.name = QStringLiteral("Frankfurt %1").arg(n);
    s.countryCode = QStringLiteral("de");
    s.countryName = QStringLiteral("Германия");
    s.city = QStringLiteral("Франкфурт");
    s.protocol = QStringLiteral("VLESS");
    s.host = QStringLiteral("127.0.0.2");
    s.port = 1;
    s.shareUri = QStringLiteral("vless://%1@127.0.0.2:1?security=reality&pbk=k#s%2").arg(kUserId).arg(n);
    s.isFavorite = favourite;
    s.latencyMs = 40 + n * 25;
    return s;
}

// A returning user with the given cached list.
void start(test::RunningApp &app, const VpnServerList &servers = {})
{
    // No test listens on port 1, so a fetch from this address brings no list and the cached
    // servers stay the ones shown.
    app.startWithCachedList(servers, QStringLiteral("https://127.0.0.1:1/api/sub/") + kToken);
}

// Clicks a navigation entry and waits until the shell has switched, for example to /support. A
// failed check here marks the test as failed but leaves just this helper, so the caller still runs
// on.
void go(test::RunningApp &app, const QString &section)
{
    QQuickItem *nav = app.find(QStringLiteral("nav:") + section);
    QVERIFY(nav);
    QTest::mouseClick(app.window, Qt::LeftButton, {},
                      nav->mapToScene(QPointF(nav->width() / 2, nav->height() / 2)).toPoint());
    QTRY_COMPARE(app.find(QStringLiteral("appShell"))->property("currentPath").toString(), u'/' + section);
}

// A missing item gives a text with its name in it, so the comparison in the test fails and says
// which item was not there.
QString textOf(test::RunningApp &app, const QString &name)
{
    QQuickItem *item = app.find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// A missing item counts as hidden, so a false answer does not tell the two apart. isVisible() also
// takes hidden parents into account.
bool shown(test::RunningApp &app, const QString &name)
{
    QQuickItem *item = app.find(name);
    return item && item->isVisible();
}

void screenshot(test::RunningApp &app, const QString &name)
{
    QTest::qWait(250);  // animations settle
    const QImage image = app.window->grabWindow();
    // grabWindow() gives device pixels, so this size assumes a screen scale of 1.
    QCOMPARE(image.size(), QSize(1180, 760));
    const QString dir = QStringLiteral(PELQ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QVERIFY(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// The share of the pixels in area that differ between two grabs of the window.
double changedShare(const QImage &before, const QImage &after, const QRect &area)
{
    // Clipped to the first grab, so no pixel outside it is read. The second grab has to be at
    // least as large.
    const QRect inside = area.intersected(before.rect());
    qint64 changed = 0;
    // bottom() and right() of a QRect are the last row and column inside it, hence the inclusive
    // comparisons.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    }
    // An empty area gives 0 instead of a division by zero. In an area of 600 by 400, 150000
    // changed pixels give 0.625.
    return inside.isEmpty() ? 0.0 : double(changed) / (double(inside.width()) * inside.height());
}

// A shown item of a kind (a button or a label of the platform's dialog, which has no object
// names) by its text.
QQuickItem *visibleItemWithText(QQuickItem *item, const QString &text, const char *kind = "QQuickAbstractButton")
{
    // A hidden item ends the search of its whole branch, since its children are not shown either.
    if (!item || !item->isVisible())
        return nullptr;
    // inherits() also accepts derived classes, so the button types of a style match the default
    // kind.
    if (item->property("text").toString() == text && item->inherits(kind))
        return item;
    // Walks the visual children depth first and returns the first match, so the text should be
    // unique among the items shown.
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = visibleItemWithText(child, text, kind))
            return found;
    }
    return nullptr;
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, which matters for the two tests that open
// links: the one without a handler has to stay above the other.
class TestInfoScreens : public QObject {
    Q_OBJECT
private slots:
    void subscriptionScreenStates_data()
    {
        QTest::addColumn<int>("daysAhead");  // -1: no info
        QTest::addColumn<bool>("syncError");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("days");
        QTest::addColumn<bool>("notice");
        // The notice is expected at 2 days and not at 20, so its limit lies somewhere between;
        // these rows do not fix it exactly.
        QTest::addRow("active") << 20 << false << "Активна" << true << false;
        QTest::addRow("expiring") << 2 << false << "Активна" << true << true;
        QTest::addRow("inactive") << -1 << true << "Неактивна" << false << false;
    }
    void subscriptionScreenStates()
    {
        QFETCH(int, daysAhead);
        QFETCH(bool, syncError);
        test::RunningApp app;
        start(app);
        go(app, QStringLiteral("subscription"));
        // The extra hour keeps the count of whole days steady. With exactly two days, the moments
        // until the screen reads the clock would leave slightly less than two, and the text would
        // no longer be 2.
        const QDateTime expires = QDateTime::currentDateTime().addDays(daysAhead).addSecs(3600);
        if (daysAhead >= 0) {
            SubscriptionInfo info;
            info.isActive = true;
            info.expiresAt = expires;
            // Differs from the empty cached list, so the 14 expected below can come just from the
            // subscription info.
            info.serverCount = 14;
            app.providers->subscriptionInfoProvider().set(info);
        } else {
            app.providers->subscriptionInfoProvider().set(std::nullopt);
        }
        // Set in every row, also to no error, so that an error left by the start does not decide
        // whether the notice shows.
        app.providers->subscriptionSyncErrorProvider().set(
            syncError ? std::optional(QStringLiteral("HttpError [unknown]: Subscription HTTP 403")) : std::nullopt);

        QTEST(textOf(app, QStringLiteral("statusText")), "status");
        QTEST(shown(app, QStringLiteral("daysRow")), "days");
        // Left out for the row without info, where the days row is hidden.
        if (daysAhead > 0)
            QCOMPARE(textOf(app, QStringLiteral("daysText")), QString::number(daysAhead));
        QCOMPARE(textOf(app, QStringLiteral("expiryText")),
                 daysAhead >= 0 ? Formatters::russianDate(expires) : QStringLiteral("—"));
        // Without subscription info the screen has to show a dash for the date and 0 for the
        // servers.
        QCOMPARE(textOf(app, QStringLiteral("serverCountText")),
                 daysAhead >= 0 ? QStringLiteral("14") : QStringLiteral("0"));
        QTEST(shown(app, QStringLiteral("expiryNotice")), "notice");
        QCOMPARE(shown(app, QStringLiteral("syncErrorNotice")), syncError);
        if (syncError)
            QVERIFY(
                textOf(app, QStringLiteral("syncErrorNoticeText")).endsWith(QStringLiteral("Subscription HTTP 403")));
        // Refreshing must stay possible in all three states, including the one after a failed
        // sync.
        QVERIFY(app.find(QStringLiteral("refreshSubscriptionButton"))->isEnabled());
        // The row's name becomes part of the file name, as in subscription-expiring.png, so the
        // rows do not overwrite each other's pictures.
        screenshot(app, QStringLiteral("subscription-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    // A user's way through these screens with a loopback panel whose subscription ends in two
    // days: refreshing fills the subscription screen; a session through the stand-in core
    // advances the statistics and draws its own speeds.
    void panelSubscriptionAndLiveSession()
    {
        QTcpServer serverPort;  // answers the latency probe of the panel's one server
        QVERIFY(serverPort.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        // The ten extra minutes keep the count at two whole days while the test runs. The header
        // below carries whole seconds, so the fraction is lost on the way.
        const QDateTime expiry = QDateTime::currentDateTime().addDays(2).addSecs(600);
        test::LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        // Captures the locals by reference. The port and the expiry are declared before the panel
        // and so outlive its handler.
        panel.setHandler([&](const test::RecordedRequest &) {
            auto response = test::ScriptedResponse::text(
                200, QStringLiteral("vless://%1@127.0.0.2:%2?security=reality&pbk=k&type=tcp#Frankfurt\n")
                         .arg(kUserId)
                         .arg(serverPort.serverPort())
                         .toUtf8());
            // The expiry travels in this header as seconds since the epoch, apart from the list of
            // links in the body.
            response.headers.append({"subscription-userinfo", "upload=0; download=0; total=0; expire="
                                                                  + QByteArray::number(expiry.toSecsSinceEpoch())});
            return response;
        });
        const auto publicIp =
            test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        test::LocalHttpServer download;  // what the user's traffic fetches through the tunnel
        download.useTls();
        QVERIFY(download.start());
        download.setHandler([](const test::RecordedRequest &) {
            return test::ScriptedResponse::text(200, QByteArray(256 * 1024, 'x'));
        });

        test::RunningApp app;
        PublicIpService::Options options;
        options.ssl = test::TestTls::shared().clientConfiguration();
        // Has to be set before start(), like the core file and the settings below.
        app.publicIp = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(publicIp->url())}, options);
        // QFile::copy() does not create folders, so the target folder is made first. The copy
        // takes the file name under which the program looks for its core.
        QDir().mkpath(app.assetsBin());
        QVERIFY(
            QFile::copy(QStringLiteral(PELQ_FAKE_CORE_PATH), QDir(app.assetsBin()).filePath(build::coreFileName())));
        // Automatic updating is off, so the screen stays inactive until the refresh button is
        // clicked, which the next checks rely on.
        const AppSettings settings = AppSettings{}.copyWith(
            {.autoUpdateSubscription = false,
             .subscriptionUrl = QStringLiteral("https://localhost:%1/api/sub/%2").arg(panel.serverPort()).arg(kToken)});
        app.store->values.insert(kSettingsKey, json::compact(settings.toJson()));
        app.start();
        blockingWait(app.controller->startupFinished());

        go(app, QStringLiteral("subscription"));
        QCOMPARE(textOf(app, QStringLiteral("statusText")), QStringLiteral("Неактивна"));
        QTest::mouseClick(app.window, Qt::LeftButton, {},
                          centreOf(app.find(QStringLiteral("refreshSubscriptionButton"))));
        // The first check waits for the refresh to arrive. The ones after it read at once, since
        // the status, the days and the date must change together.
        QTRY_COMPARE(textOf(app, QStringLiteral("statusText")), QStringLiteral("Активна"));
        QCOMPARE(textOf(app, QStringLiteral("daysText")), QStringLiteral("2"));
        QVERIFY(shown(app, QStringLiteral("daysRow")));
        QVERIFY(shown(app, QStringLiteral("expiryNotice")));
        QCOMPARE(textOf(app, QStringLiteral("expiryText")), Formatters::russianDate(expiry));
        QCOMPARE(textOf(app, QStringLiteral("serverCountText")), QStringLiteral("1"));

        // Attached before connecting, so the sample published by the connect itself is counted as
        // well.
        QSignalSpy samples(&app.providers->vpnServiceProvider(), &VpnConnectionService::statsChanged);
        const auto result =
            blockingWait(app.controller->connection().toggleConnection(VpnConnectionState::disconnected));
        QCOMPARE(result.outcome, ConnectionController::ToggleOutcome::connected);
        QVERIFY(app.systemProxy->operations.last().startsWith(QStringLiteral("enable ")));
        // Takes what follows the first space: "enable 41000" gives 41000. This is the port the
        // program handed to the desktop, and the downloads below go through it.
        const quint16 proxyPort = app.systemProxy->operations.last().section(u' ', 1).toUShort();

        go(app, QStringLiteral("statistics"));
        QNetworkAccessManager browser;
        browser.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
        // Fetches four files one after the other, 1048576 bytes in all, and checks that each
        // arrived without an error. A failed check leaves just this lambda, not the test.
        const auto browse = [&] {
            for (int i = 0; i < 4; ++i) {
                QNetworkRequest request(download.url(QStringLiteral("/file")));
                // The download server uses the test TLS setup, so the request needs the matching
                // client configuration.
                request.setSslConfiguration(test::TestTls::shared().clientConfiguration());
                QNetworkReply *reply = browser.get(request);
                QTRY_VERIFY(reply->isFinished());
                QCOMPARE(reply->error(), QNetworkReply::NoError);
                reply->deleteLater();
            }
        };
        // The session counts from the core's first sample on (the connect itself publishes one).
        QTRY_VERIFY(samples.size() >= 2);
        browse();
        // Waits until the first round is fully counted: 4 times 256 KiB is the least the session
        // can have received by then.
        QTRY_VERIFY_WITH_TIMEOUT(app.providers->sessionStatsProvider().get().downloadBytes >= 4 * 256 * 1024, 5000);
        // These values are taken after the first round has been counted, so the changes below
        // belong to the second round and to the time passing.
        const QString trafficBefore = textOf(app, QStringLiteral("trafficMetricValue"));
        const QString durationBefore = textOf(app, QStringLiteral("durationMetricValue"));
        QVERIFY(shown(app, QStringLiteral("speedChart")));
        const int pointsBefore = app.find(QStringLiteral("speedChart"))->property("downloadPoints").toList().size();
        browse();
        QTRY_VERIFY_WITH_TIMEOUT(textOf(app, QStringLiteral("trafficMetricValue")) != trafficBefore, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(textOf(app, QStringLiteral("durationMetricValue")) != durationBefore, 5000);
        QTRY_VERIFY(app.find(QStringLiteral("speedChart"))->property("downloadPoints").toList().size() > pointsBefore);
        const QVariantList points = app.find(QStringLiteral("speedChart"))->property("downloadPoints").toList();
        // Idle samples add zeros to the chart, so a longer list alone does not show that a speed
        // was drawn.
        QVERIFY(std::any_of(points.cbegin(), points.cend(), [](const QVariant &p) { return p.toDouble() > 0; }));

        // The argument is the current state, so this disconnects; the chart must then give way to
        // the decorative line.
        blockingWait(app.controller->connection().toggleConnection(VpnConnectionState::connected));
        QCOMPARE(app.providers->connectionStateProvider().get(), VpnConnectionState::disconnected);
        QTRY_VERIFY(shown(app, QStringLiteral("decorativeLine")));
    }

    // Idle: zeros, favourites, the decorative line. Connected: the figures and the chart follow
    // the statistics cell sample by sample.
    void statisticsScreen()
    {
        test::RunningApp app;
        VpnServerList servers;
        // Seven servers, of which all but number 2 are favourites, so there are six favourites.
        for (int i = 0; i < 7; ++i)
            servers.append(server(i, i != 2));
        start(app, servers);
        go(app, QStringLiteral("statistics"));
        QCOMPARE(textOf(app, QStringLiteral("serversMetricValue")), QStringLiteral("7"));
        // Entries count from 0: number 4 exists and number 5 does not, so the screen stops at five
        // although there are six favourites.
        QTRY_VERIFY(app.find(QStringLiteral("favourite:4")));
        QVERIFY(!app.find(QStringLiteral("favourite:5")));
        QVERIFY(shown(app, QStringLiteral("decorativeLine")));
        QVERIFY(!shown(app, QStringLiteral("speedChart")));
        screenshot(app, QStringLiteral("statistics-idle"));

        // Recorded samples of a session: a download burst with a steady upload.
        VpnSessionStats session;
        // 95 seconds are one minute and 35 seconds, the 01:35 expected below. The samples are set
        // in a tight loop, so the clock hardly moves on before that check.
        session.startedAt = QDateTime::currentDateTime().addSecs(-95);
        session.publicIp = QStringLiteral("203.0.113.7");
        // This first value without traffic is already a point of the chart: with the 90 samples
        // below it makes the 91 points expected later.
        app.providers->sessionStatsProvider().set(session);
        qint64 down = 0, up = 0;
        for (int i = 0; i < 90; ++i) {
            // Waves around 200000 bytes and gains 400000 after sample 60. Sample 0 gives 200000
            // down and 55000 up. The sine takes away at most 150000, so the speed stays positive
            // and the totals keep growing.
            const qint64 dSpeed = 200000 + qint64(150000 * std::sin(i / 6.0)) + (i > 60 ? 400000 : 0);
            const qint64 uSpeed = 40000 + qint64(15000 * std::cos(i / 4.0));
            down += dSpeed;
            up += uSpeed;
            // The values are given by position: bytes down, bytes up, speed down, speed up. The
            // copy starts from the same session, so its start time and public address stay.
            app.providers->sessionStatsProvider().set(session.copyWith({down, up, dSpeed, uSpeed}));
        }
        QTRY_VERIFY(shown(app, QStringLiteral("speedChart")));
        QVERIFY(!shown(app, QStringLiteral("decorativeLine")));
        // Compares with the sums kept by the loop, so a screen that added the cumulative samples
        // together would fail.
        QCOMPARE(textOf(app, QStringLiteral("trafficMetricValue")), Formatters::bytes(down + up));
        QCOMPARE(textOf(app, QStringLiteral("durationMetricValue")), QStringLiteral("01:35"));
        // The last sample set; the speed texts must show it and not an average.
        const VpnSessionStats &last = app.providers->sessionStatsProvider().get();
        QCOMPARE(textOf(app, QStringLiteral("downloadSpeedText")),
                 QString::fromUtf8("↓ ") + Formatters::speed(last.downloadSpeed));
        QCOMPARE(textOf(app, QStringLiteral("uploadSpeedText")),
                 QString::fromUtf8("↑ ") + Formatters::speed(last.uploadSpeed));
        QCOMPARE(app.find(QStringLiteral("speedChart"))->property("downloadPoints").toList().size(), 91);
        screenshot(app, QStringLiteral("statistics-connected"));
    }

    // No handler at all: the click does nothing visible. Runs first: Qt remembers a
    // handler once it has found one.
    void tileWithoutHandlerFailsSilently()
    {
        // An empty folder as the whole PATH leaves no program to be found as a link handler, and
        // the two cleared variables name none either.
        QTemporaryDir emptyBin;
        test::ScopedEnvironment env{{"PATH", emptyBin.path().toLocal8Bit()}, {"BROWSER", ""}, {"DEFAULT_BROWSER", ""}};
        test::RunningApp app;
        start(app);
        go(app, QStringLiteral("support"));
        QQuickItem *tile = app.find(QStringLiteral("contactTile:0"));
        QVERIFY(tile);
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(tile));
        // Gives a message time to appear before its absence is checked.
        QTest::qWait(200);
        QVERIFY(!app.find(QStringLiteral("snackBar"))->isVisible());
        // The support page must still be the one on show after the click.
        QCOMPARE(textOf(app, QStringLiteral("pageTitle")), QStringLiteral("Support"));
    }

    // A fake xdg-open first on PATH records what it is started with: the tile's link as one
    // argument, once per click.
    void tilesOpenTheirLinks()
    {
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("calls.txt"));
        const QString script = bin.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script appends its argument count and first argument, so a click on a link gives a
        // line such as "1|" followed by the link. A link split into several arguments would show a
        // higher count.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '%1'\n").arg(record).toUtf8());
        // Closed before it is used, so the script is complete on disk when the program starts it.
        file.close();
        // A newly written file is not executable, and without this permission it could not be
        // started as a handler.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        // The script's folder comes first and so wins over an installed xdg-open; the system
        // folders stay for the tools a script may need.
        test::ScopedEnvironment env{{"PATH", (bin.path() + QStringLiteral(":/usr/bin:/bin")).toLocal8Bit()},
                                    {"BROWSER", ""},
                                    {"DEFAULT_BROWSER", ""}};
        test::RunningApp app;
        start(app);
        go(app, QStringLiteral("support"));

        QQuickItem *tile = app.find(QStringLiteral("contactTile:2"));
        // Remembered to check at the end that the tile returns to it when the pointer leaves.
        const QColor idle = tile->property("color").value<QColor>();
        QCOMPARE(idle, QColor::fromRgba(0xFF121318));
        QTest::mouseMove(app.window, centreOf(tile));
        QTRY_COMPARE(tile->property("color").value<QColor>(), QColor::fromRgba(0xFF181A21));
        // The border is a grouped property, an object of its own, so its colour is read in a
        // second step.
        QCOMPARE(qvariant_cast<QObject *>(tile->property("border"))->property("color").value<QColor>(),
                 QColor::fromRgba(0x22FFFFFF));
        screenshot(app, QStringLiteral("support-hovered"));

        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(tile));
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(tile));
        const QString expected = QStringLiteral("1|") + build::newsLink();
        // The handler is a separate process, so its file appears some time after the clicks.
        QTRY_COMPARE(QFile(record).exists(), true);
        // Reads the file anew on each try until both lines are there. Skipping empty parts drops
        // the piece after the last line break. An extra line from a double start would make the
        // lists differ.
        QTRY_COMPARE(([&] {
                         QFile f(record);
                         f.open(QIODevice::ReadOnly);
                         return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
                     }()),
                     (QStringList{expected, expected}));

        QTest::mouseMove(app.window, QPoint(5, app.window->height() - 5));
        QTRY_COMPARE(tile->property("color").value<QColor>(), idle);
    }

    // After a failed connect the saved report holds the failure and the core's lines, and
    // none of the subscription token, the user id, the server's address or the device id.
    void reportAfterFailedConnect()
    {
        QTemporaryDir home;
        const QString deviceId = QStringLiteral("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d");
        // The core is told to print a line with the server's address and the user id in it, so the
        // log holds values that the report has to mask. The documents folder is moved into the
        // temporary home.
        test::ScopedEnvironment env{
            {"HOME", home.path().toLocal8Bit()},
            {"XDG_DOCUMENTS_DIR", home.filePath(QStringLiteral("Documents")).toLocal8Bit()},
            {"PELQ_FAKE_CORE_STDOUT",
             QStringLiteral("outbound to 127.0.0.2:1 for user %1 failed\n").arg(kUserId).toUtf8()}};
        // Created in advance, so that the dialog has an existing folder to open in and save to.
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
        test::RunningApp app;
        // The tunnel check asks a closed local port: the attempt fails after its tries.
        app.publicIp = std::make_shared<PublicIpService>(
            QList<PublicIpService::Endpoint>{PublicIpService::geoEndpoint(QUrl(QStringLiteral("http://127.0.0.1:9/")))},
            PublicIpService::Options{});
        QDir().mkpath(app.assetsBin());
        QVERIFY(
            QFile::copy(QStringLiteral(PELQ_FAKE_CORE_PATH), QDir(app.assetsBin()).filePath(build::coreFileName())));
        // Stored before the start, so the program finds this id, and the search for it in the
        // report has a known value.
        blockingWait(app.secureStore->write(QStringLiteral("pelq_remnawave_hwid_v1"), deviceId));
        start(app, {server(1, false)});
        // Clears what the failed fetch of the start may have left, so that the error in the report
        // comes from the connect.
        app.providers->subscriptionSyncErrorProvider().set(std::nullopt);
        // Chosen, so the connect reaches the core whether or not the server answers a probe.
        app.providers->selectedServerProvider().set(server(1, false));
        // The argument is the current state, so this connects and waits for the outcome, which
        // must be a reported failure.
        const auto result =
            blockingWait(app.controller->connection().toggleConnection(VpnConnectionState::disconnected));
        QCOMPARE(result.outcome, ConnectionController::ToggleOutcome::failed);

        go(app, QStringLiteral("support"));
        QTest::qWait(250);
        // Taken after the page has settled; compared below with a grab that has the dialog on top.
        const QImage beforeDialog = app.window->grabWindow();
        // The save dialog opens in the documents folder with a dated name; its Save button saves there.
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("saveReportButton"))));
        // Searched as a plain QObject, because a dialog is not an item in the visual tree.
        QObject *dialog = app.window->findChild<QObject *>(QStringLiteral("reportFileDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // Checks the folder and the fixed start of the name; the dated rest changes from day to
        // day.
        QVERIFY(dialog->property("selectedFile")
                    .toUrl()
                    .toLocalFile()
                    .startsWith(home.filePath(QStringLiteral("Documents/pelq-support-report-"))));
        QQuickItem *saveButton = nullptr;
        // The button is found by its Russian label, so a dialog in another language would fail
        // here already.
        QTRY_VERIFY((saveButton = visibleItemWithText(app.window->contentItem(), QStringLiteral("Сохранить"))));
        // Qt's own labels of the dialog speak the window's language.
        for (const QString &label : {QStringLiteral("Имя файла"), QStringLiteral("Фильтр")})
            QVERIFY2(visibleItemWithText(app.window->contentItem(), label, "QQuickText"), qPrintable(label));
        screenshot(app, QStringLiteral("support-save-dialog"));
        // The dialog covers what is behind it, whatever the renderer (its stock shadow needs shaders).
        QQuickItem *popup = saveButton;
        // Climbs from the button until the parent is the overlay that holds popups. What remains
        // is the outermost item of the dialog, so its area covers the whole dialog and not just
        // the button row.
        while (popup->parentItem() && !popup->parentItem()->inherits("QQuickOverlay"))
            popup = popup->parentItem();
        const QRect dialogArea = popup->mapRectToScene(popup->boundingRect()).toRect();
        // With a background, most of the page's pixels in the area change. Text and buttons alone
        // would change far fewer and stay below the half.
        QVERIFY2(changedShare(beforeDialog, app.window->grabWindow(), dialogArea) > 0.5,
                 "the save dialog has no background");
        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(saveButton));
        QTRY_VERIFY(textOf(app, QStringLiteral("snackBarText")).startsWith(SupportController::kSavedPrefix));
        // The message is the prefix followed by the path, so the rest of the text is the file that
        // was written.
        const QString path = textOf(app, QStringLiteral("snackBarText")).mid(SupportController::kSavedPrefix.size());
        QCOMPARE(QFileInfo(path).absolutePath(), home.filePath(QStringLiteral("Documents")));
        QFile saved(path);
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(path));
        const QString report = QString::fromUtf8(saved.readAll());
        QVERIFY2(report.contains(QStringLiteral("Connection state: error")), qPrintable(report));
        // A dash stands for no error, so the line has to be there with something else in it.
        QVERIFY(report.contains(QStringLiteral("Last error: ")) && !report.contains(QStringLiteral("Last error: —")));
        // The core's line must be kept with the user id masked, not dropped as a whole.
        QVERIFY(report.contains(QStringLiteral("for user *** failed")));
        QVERIFY(report.contains(QStringLiteral("Server protocol: VLESS")));
        QVERIFY(report.contains(QStringLiteral("Server country: DE")));
        // The token was in the subscription address, the user id in the share link and the core's
        // output, the device id in the secure store, and the address in the server entry and the
        // core's output.
        for (const QString &secret : {kToken, kUserId, deviceId, QStringLiteral("127.0.0.2")})
            QVERIFY2(!report.contains(secret), qPrintable(secret + QStringLiteral(" leaked:\n") + report));

        QTest::mouseClick(app.window, Qt::LeftButton, {}, centreOf(app.find(QStringLiteral("copyReportButton"))));
        // The copied text must equal the saved file in full, so the checks above hold for the
        // clipboard as well.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), report);
    }
};

// Supplies main(); the moc file below is needed because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestInfoScreens)
#include "tst_info_screens.moc"
