// Which renderer draws the window: the software one only where OpenGL would be emulated.
#include "program/scene_renderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace pelq;

// Checks prefersSoftwareRenderer() against a made-up device folder and a hand-built environment,
// so the machine's own graphics devices and variables have no influence. Each row of choice_data()
// gives the device entries to create, the variables as NAME=value and the expected answer;
// choice() builds both and compares.
class TestSceneRenderer : public QObject {
    Q_OBJECT
private slots:
    void choice_data()
    {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("software");

        QTest::newRow("no graphics device") << QStringList() << QStringList() << true;
        QTest::newRow("dri render node") << QStringList{QStringLiteral("dri/renderD128")} << QStringList() << false;
        QTest::newRow("dri card only") << QStringList{QStringLiteral("dri/card0")} << QStringList() << false;
        // A dri folder without a card or render node counts as having no graphics device.
        QTest::newRow("empty dri folder") << QStringList{QStringLiteral("dri/by-path")} << QStringList() << true;
        QTest::newRow("nvidia without dri") << QStringList{QStringLiteral("nvidiactl")} << QStringList() << false;
        QTest::newRow("software GL asked for") << QStringList{QStringLiteral("dri/renderD128")}
                                               << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")} << true;
        // The value 0 does not ask for software GL, but there is still no device, so the answer
        // stays true.
        QTest::newRow("software GL switched off")
            << QStringList() << QStringList{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=0")} << true;
        // In this row and the next the user's own choice wins over the missing device.
        QTest::newRow("user names the backend")
            << QStringList() << QStringList{QStringLiteral("QT_QUICK_BACKEND=rhi")} << false;
        QTest::newRow("user names the graphics API")
            << QStringList() << QStringList{QStringLiteral("QSG_RHI_BACKEND=opengl")} << false;
    }

    void choice()
    {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, environment);
        QFETCH(bool, software);

        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        for (const QString &device : devices) {
            const QString path = dev.filePath(device);
            // Creates the parent first: dri for "dri/card0", the temporary folder itself for
            // "nvidiactl".
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            if (device.endsWith(QLatin1String("by-path")))
                QVERIFY(QDir().mkpath(path));
            else
                QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        }
        QProcessEnvironment env;
        // Splits at the first equals sign only, so a value may contain further ones.
        for (const QString &entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));

        QCOMPARE(prefersSoftwareRenderer(env, dev.path()), software);
    }
};

QTEST_GUILESS_MAIN(TestSceneRenderer)
#include "tst_scene_renderer.moc"
