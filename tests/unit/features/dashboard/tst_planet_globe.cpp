// The planet's location rules, its motion over time, and painted frames: the chosen dot's
// colour by state and the cached painter's frames against frames painted from nothing.
#include "features/dashboard/planet_geometry.h"
#include "features/dashboard/planet_painter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <cmath>
#include <numbers>

using namespace pelq;
using namespace pelq::planet;

namespace {

constexpr double kPi = std::numbers::pi;

double degrees(double radians)
{
    return radians * 180 / kPi;
}

double radians(double degrees)
{
    return degrees * kPi / 180;
}

VpnServer server(const QString &id, const QString &code, const QString &name = {})
{
    VpnServer s;
    s.id = id;
    s.name = name.isEmpty() ? id : name;
    s.countryCode = code;
    return s;
}

VpnServer placed(const QString &id, double latitude, double longitude, const QString &code = QStringLiteral("xx"))
{
    VpnServer s = server(id, code);
    s.latitude = latitude;
    s.longitude = longitude;
    return s;
}

// The dashboard's planet box at the default window.
const QSize kBox(1304, 594);

QImage render(const Frame &frame, bool layered, LayeredPlanetPainter *painter = nullptr)
{
    QImage image(kBox, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (layered) {
        LayeredPlanetPainter own;
        (painter ? *painter : own).paint(p, kBox, QRectF(QPointF(0, 0), kBox), 1.0, frame);
    } else {
        paintFrame(p, QRectF(QPointF(0, 0), kBox), frame);
    }
    return image;
}

// A frame turned to `rotation` degrees, at phase t, with the location of `focused` chosen.
Frame focusedFrame(const LocationList &locations, const QString &focused, double rotation, double t,
                   VpnConnectionState state = VpnConnectionState::disconnected)
{
    Frame frame;
    frame.rotation = radians(rotation);
    frame.t = t;
    frame.locations = &locations;
    frame.focusedId = focused;
    frame.state = state;
    return frame;
}

int largestChannelDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            worst = std::max({worst, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                              std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
        }
    }
    return worst;
}

}  // namespace

class TestPlanetGlobe : public QObject {
    Q_OBJECT
private slots:
    void locationOfAServer_data()
    {
        QTest::addColumn<VpnServer>("server");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        VpnServer own = placed(QStringLiteral("own"), 10.5, -20.25, QStringLiteral("de"));
        QTest::addRow("own coordinates beat the table") << own << true << 10.5 << -20.25;
        VpnServer half = server(QStringLiteral("half"), QStringLiteral("nl"));
        half.latitude = 1.0;
        QTest::addRow("latitude alone is not a location") << half << true << 52.1 << 5.3;
        QTest::addRow("upper-case code") << server(QStringLiteral("a"), QStringLiteral("DE")) << true << 51.2 << 10.4;
        QTest::addRow("last table row") << server(QStringLiteral("a"), QStringLiteral("vn")) << true << 14.1 << 108.3;
        QTest::addRow("name fragment") << server(QStringLiteral("a"), QStringLiteral("xx"),
                                                 QStringLiteral("Frankfurt Germany 2"))
                                       << true << 51.2 << 10.4;
        QTest::addRow("first fragment in table order")
            << server(QStringLiteral("a"), QStringLiteral("zz"), QStringLiteral("Germany via Bulgaria")) << true << 42.7
            << 25.5;
        QTest::addRow("cyrillic name") << server(QStringLiteral("a"), QStringLiteral("xx"),
                                                 QStringLiteral("Сервер ГЕРМАНИЯ"))
                                       << true << 51.2 << 10.4;
        QTest::addRow("table code beats the name")
            << server(QStringLiteral("a"), QStringLiteral("jp"), QStringLiteral("Germany")) << true << 36.2 << 138.3;
        QTest::addRow("nothing known") << server(QStringLiteral("a"), QStringLiteral("zz"), QStringLiteral("Mars 1"))
                                       << false << 0.0 << 0.0;
    }
    void locationOfAServer()
    {
        QFETCH(VpnServer, server);
        QFETCH(bool, found);
        const std::optional<GeoPoint> point = locationFor(server);
        QCOMPARE(point.has_value(), found);
        if (found) {
            QTEST(point->latitude, "latitude");
            QTEST(point->longitude, "longitude");
        }
        QVERIFY(!locationFor(std::optional<VpnServer>()).has_value());
    }

    void everyTableCodeIsFound()
    {
        const QStringList codes =
            QStringLiteral("ae ar at au be bg br ca ch cl cz de dk ee es fi fr gb hk id ie il in it "
                           "jp kr kz lt lv mx my nl no ph pl pt qa ro ru sa se sg th tr tw ua us vn")
                .split(u' ');
        QCOMPARE(codes.size(), 48);
        for (const QString &code : codes) {
            const std::optional<GeoPoint> point = countryCentre(code);
            QVERIFY2(point, qPrintable(code));
            QVERIFY(std::abs(point->latitude) <= 90 && std::abs(point->longitude) <= 180);
        }
        QCOMPARE(countryCentre(QStringLiteral("sg"))->latitude, 1.35);
        QVERIFY(!countryCentre(QStringLiteral("DE")));
    }

    // Servers of one stored code fan out eastwards; unlocated ones do not count, and codes
    // that differ in case are counted apart.
    void locationsFanOut()
    {
        const VpnServerList servers{
            server(QStringLiteral("a"), QStringLiteral("qq"), QStringLiteral("Germany A")),
            server(QStringLiteral("lost"), QStringLiteral("qq"), QStringLiteral("Nowhere")),
            server(QStringLiteral("b"), QStringLiteral("qq"), QStringLiteral("Germany B")),
            server(QStringLiteral("lower"), QStringLiteral("de")),
            server(QStringLiteral("c"), QStringLiteral("qq"), QStringLiteral("Germany C")),
            server(QStringLiteral("upper"), QStringLiteral("DE")),
        };
        const LocationList locations = locationsForServers(servers);
        QCOMPARE(locations.size(), 5);
        const auto at = [&](const QString &id) {
            for (const ServerLocation &l : locations) {
                if (l.serverId == id)
                    return l;
            }
            return ServerLocation{};
        };
        QCOMPARE(at(QStringLiteral("a")).longitude, 10.4);
        QCOMPARE(at(QStringLiteral("b")).longitude, 10.4 + 2.6);
        QCOMPARE(at(QStringLiteral("c")).longitude, 10.4 + 5.2);
        QCOMPARE(at(QStringLiteral("c")).latitude, 51.2);
        QCOMPARE(at(QStringLiteral("c")).label, QStringLiteral("QQ"));
        QCOMPARE(at(QStringLiteral("lower")).longitude, 10.4);
        QCOMPARE(at(QStringLiteral("upper")).longitude, 10.4);
        QCOMPARE(at(QStringLiteral("upper")).label, QStringLiteral("DE"));
        QCOMPARE(locations.first().serverId, QStringLiteral("a"));
    }

    void nearestAngle_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("expected");
        QTest::addRow("east across the date line") << 170.0 << -170.0 << -190.0;
        QTest::addRow("west across the date line") << -170.0 << 170.0 << 190.0;
        QTest::addRow("already near") << 10.0 << 0.0 << 10.0;
        QTest::addRow("several turns away") << 10.0 << 1080.0 << 1090.0;
        QTest::addRow("far out of range") << 1.0e9 << 0.0 << std::remainder(1.0e9, 360.0);
    }
    void nearestAngle()
    {
        QFETCH(double, target);
        QFETCH(double, current);
        QFETCH(double, expected);
        const double result = degrees(planet::nearestAngle(radians(target), radians(current)));
        QVERIFY2(std::abs(result - expected) < 1e-4, qPrintable(QString::number(result)));
    }

    void projection()
    {
        const QPointF centre(500, 600);
        const Projection front = project(centre, 0, 30, 100, radians(30));
        QCOMPARE(front.point, centre);
        QCOMPARE(front.depth, 1.0);
        QVERIFY(front.visible);
        const Projection north = project(centre, 90, 0, 100, 0);
        QVERIFY(std::abs(north.point.y() - 500) < 1e-9);
        // Just past the limb still counts; the far side does not.
        QVERIFY(project(centre, 0, 93, 100, 0).visible);
        QVERIFY(!project(centre, 0, 95, 100, 0).visible);
        QVERIFY(!project(centre, 0, 180, 100, 0).visible);
        QVERIFY(!project(centre, std::nan(""), 0, 100, 0).visible);
        QVERIFY(!project(centre, 0, std::numeric_limits<double>::infinity(), 100, 0).visible);
    }

    // A changed server eases over 1150 ms; a changed state alone snaps; the same inputs
    // change nothing; a server without a location keeps the target.
    void targetRules()
    {
        const VpnServer jp = server(QStringLiteral("jp"), QStringLiteral("jp"));
        const VpnServer us = server(QStringLiteral("us"), QStringLiteral("us"));
        GlobeMotion motion(jp, VpnConnectionState::disconnected, 1000);
        QCOMPARE(degrees(motion.currentRotation(1000)), 138.3);
        QCOMPARE(motion.focusAt(1000), 1.0);

        QVERIFY(!motion.setInputs(jp, VpnConnectionState::disconnected, 2000));

        // jp (138.3) to us (-98.6): the short way is east, to 261.4.
        QVERIFY(motion.setInputs(us, VpnConnectionState::disconnected, 2000));
        QCOMPARE(motion.focusAt(2000), 0.0);
        QCOMPARE(degrees(motion.rotationTarget()), -98.6 + 360);
        QVERIFY(std::abs(degrees(motion.currentRotation(2000 + 575)) - (138.3 + 261.4) / 2) < 1e-9);
        QVERIFY(motion.turning(2000 + 1149));
        QCOMPARE(degrees(motion.currentRotation(2000 + 1150)), -98.6 + 360);

        // Mid-turn, a state change restarts from where the planet is and lands at once.
        QVERIFY(motion.setInputs(us, VpnConnectionState::connecting, 5000));
        QCOMPARE(motion.focusAt(5000), 1.0);
        QCOMPARE(degrees(motion.currentRotation(5000)), -98.6 + 360);
        QCOMPARE(motion.focusedId(), QStringLiteral("us"));

        const VpnServer nowhere = server(QStringLiteral("nowhere"), QStringLiteral("zz"));
        QVERIFY(motion.setInputs(nowhere, VpnConnectionState::connecting, 6000));
        QCOMPARE(degrees(motion.currentRotation(7200)), -98.6 + 360);
        QCOMPARE(motion.focusedId(), QStringLiteral("nowhere"));
        QVERIFY(motion.setInputs(std::nullopt, VpnConnectionState::connecting, 8000));
        QCOMPARE(motion.focusedId(), std::nullopt);
    }

    // Idle the planet drifts 0.18 pi over the ambient period, then starts again; active it
    // holds still, and connecting wobbles about the target.
    void driftAndWobble()
    {
        GlobeMotion motion(std::nullopt, VpnConnectionState::disconnected, 0);
        QCOMPARE(motion.frameRotation(0), 0.0);
        QVERIFY(std::abs(motion.frameRotation(11000) - 0.5 * kPi * 0.18) < 1e-12);
        QCOMPARE(motion.ambientAt(22000), 0.0);
        QCOMPARE(motion.frameRotation(22000), 0.0);

        motion.setInputs(std::nullopt, VpnConnectionState::connected, 30000);
        QCOMPARE(motion.frameRotation(33000), 0.0);
        motion.setInputs(std::nullopt, VpnConnectionState::connecting, 40000);
        // 5.5 s into a period: a quarter turn of the wobble's sine.
        QVERIFY(std::abs(motion.frameRotation(44000 + 5500) - 0.045) < 1e-12);
    }

    // The chosen dot in the middle of the front: violet idle and in error, green while a
    // connection is active; other dots stay grey.
    void chosenDotColour_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QColor>("colour");
        QTest::addRow("disconnected") << "disconnected" << QColor(0x6E, 0x61, 0xFF);
        QTest::addRow("error") << "error" << QColor(0x6E, 0x61, 0xFF);
        QTest::addRow("connecting") << "connecting" << QColor(0x3D, 0xD6, 0x8C);
        QTest::addRow("connected") << "connected" << QColor(0x3D, 0xD6, 0x8C);
    }
    void chosenDotColour()
    {
        QFETCH(QString, state);
        QFETCH(QColor, colour);
        // High enough to sit well inside the box, in front of the viewer.
        const LocationList locations =
            locationsForServers({placed(QStringLiteral("chosen"), 60, 0, QStringLiteral("aa")),
                                 placed(QStringLiteral("other"), 60, -20, QStringLiteral("bb"))});
        Frame frame;
        frame.locations = &locations;
        frame.focusedId = QStringLiteral("chosen");
        frame.state = *vpnConnectionStateFromName(state);
        const QImage image = render(frame, true);
        const double radius = std::min(0.58 * kBox.width(), 0.88 * kBox.height());
        const QPointF centre(0.5 * kBox.width(), 1.15 * kBox.height());
        const Projection chosen = project(centre, 60, 0, radius, 0);
        const QColor at = image.pixelColor(chosen.point.toPoint());
        // The vignette darkens the dot a little; the hue stays.
        QVERIFY2(std::abs(at.hslHueF() - colour.hslHueF()) < 0.02 && at.valueF() > 0.6 * colour.valueF(),
                 qPrintable(at.name()));
        const Projection other = project(centre, 60, -20, radius, 0);
        const QColor grey = image.pixelColor(other.point.toPoint());
        QVERIFY2(grey.hslSaturationF() < 0.25 && grey.valueF() > 0.35, qPrintable(grey.name()));
    }

    // The cached painter paints what the painter from nothing paints, frame after frame;
    // its layers are drawn again only for a new size or a new active colour.
    void layeredFramesMatch()
    {
        const VpnServerList servers{
            server(QStringLiteral("de1"), QStringLiteral("de")), server(QStringLiteral("de2"), QStringLiteral("de")),
            server(QStringLiteral("nl"), QStringLiteral("nl")), server(QStringLiteral("us"), QStringLiteral("us")),
            server(QStringLiteral("jp"), QStringLiteral("jp"))};
        const LocationList locations = locationsForServers(servers);
        LayeredPlanetPainter layered;
        const VpnConnectionState states[] = {VpnConnectionState::disconnected, VpnConnectionState::connecting,
                                             VpnConnectionState::connected, VpnConnectionState::error};
        int step = 0;
        for (const VpnConnectionState state : states) {
            for (const double t : {0.0, 0.37, 0.9}) {
                Frame frame;
                frame.rotation = radians(10.4) + t * 2.1 - 0.5;
                frame.t = t;
                frame.locations = &locations;
                frame.focusedId = QStringLiteral("de2");
                frame.state = state;
                const QImage scratch = render(frame, false);
                const QImage cached = render(frame, true, &layered);
                const int difference = largestChannelDifference(scratch, cached);
                QVERIFY2(difference <= 2, qPrintable(QStringLiteral("step %1: %2").arg(step).arg(difference)));
                ++step;
            }
        }
        // Idle, active (connecting and connected share it), idle again.
        QCOMPARE(layered.layerBuilds(), 3);
    }

    // The dashboard paints only the part of the picture its stage shows: a target over part
    // of the canvas holds the pixels of that part of the whole picture.
    void partOfTheCanvas()
    {
        const LocationList locations = locationsForServers(
            {server(QStringLiteral("de"), QStringLiteral("de")), server(QStringLiteral("us"), QStringLiteral("us"))});
        const Frame frame = focusedFrame(locations, QStringLiteral("de"), 12, 0.6, VpnConnectionState::connected);
        const QImage whole = render(frame, false);

        const QRect shown(160, 0, kBox.width() - 320, kBox.height() - 24);
        const QRectF canvas(QPointF(-shown.x(), -shown.y()), QSizeF(kBox));
        QImage part(shown.size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        QPainter p(&part);
        LayeredPlanetPainter layered;
        layered.paint(p, QSizeF(shown.size()), canvas, 1.0, frame);
        p.end();
        QVERIFY(largestChannelDifference(whole.copy(shown), part) <= 2);
    }

    // Painted over what the target holds, the frame looks as its own image laid over it.
    void blendedOverABackdrop()
    {
        const LocationList locations = locationsForServers({server(QStringLiteral("fi"), QStringLiteral("fi"))});
        const Frame frame = focusedFrame(locations, QStringLiteral("fi"), 25, 0.2, VpnConnectionState::connected);
        const QImage own = render(frame, true);

        const QColor backdrop(QStringLiteral("#2a3f55"));
        QImage expected(kBox, QImage::Format_ARGB32_Premultiplied);
        expected.fill(backdrop);
        QPainter(&expected).drawImage(0, 0, own);

        QImage onto(kBox, QImage::Format_ARGB32_Premultiplied);
        onto.fill(backdrop);
        QPainter p(&onto);
        LayeredPlanetPainter layered;
        layered.paint(p, kBox, QRectF(QPointF(0, 0), kBox), 1.0, frame, LayeredPlanetPainter::Backdrop::blendOver);
        p.end();
        QVERIFY(largestChannelDifference(expected, onto) <= 2);
    }

    // The cached painter moves its work to a pool thread when one is free. Painting from the
    // pool's only thread must paint in place, not wait for a thread that is itself.
    void layeredFrameFromAPoolThread()
    {
        const LocationList locations = locationsForServers({server(QStringLiteral("nl"), QStringLiteral("nl"))});
        const Frame frame = focusedFrame(locations, QStringLiteral("nl"), 5.3, 0.4);
        const QImage scratch = render(frame, false);

        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QImage cached;
        QSemaphore painted;
        pool->start([&] {
            cached = render(frame, true);
            painted.release();
        });
        const bool done = painted.tryAcquire(1, 10000);
        pool->setMaxThreadCount(threads);
        QVERIFY(done);
        pool->waitForDone();
        QCOMPARE(largestChannelDifference(scratch, cached), 0);
    }
};

int main(int argc, char **argv)
{
    // Painting text needs the application's fonts, not a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestPlanetGlobe test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_planet_globe.moc"
