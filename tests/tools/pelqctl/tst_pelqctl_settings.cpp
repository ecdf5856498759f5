// pelqctl settings reads the settings as the window does: damaged ones are kept beside the
// file, reset to the defaults and reported in the window's words, once.
#include "pelqctl_runner.h"

#include "core/utils/json.h"
#include "data/settings/settings_repository.h"
#include "domain/models/app_settings.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;

// Each row runs the command twice on one file: the first run has to repair it, the second shows
// that the repair lasted.
class TestPelqctlSettings : public QObject {
    Q_OBJECT
private slots:
    void damagedSettingsAreReportedOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The length is given because the text holds a zero byte: without it the array would stop
        // there, at 12 bytes instead of 14.
        QTest::addRow("file of garbage") << QByteArray("\x13\x37\xff garbage \x00\x01", 14);
        // A well-formed settings file whose value is cut short: the JSON in it lacks its closing
        // quote and brace.
        QTest::addRow("value not JSON") << QByteArray(
            "[General]\npelq_settings_v1=\"{\\\"subscriptionUrl\\\":\\\"https://x\"\n");
    }
    void damagedSettingsAreReportedOnce()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pelq.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        const test::PelqctlRun first = test::runPelqctl({QStringLiteral("settings"), QStringLiteral("--file"), path});
        QCOMPARE(first.exitCode, 0);
        // Only the end of the error output is compared, so other lines may come before the notice.
        QVERIFY2(first.err.endsWith(QByteArray(SettingsRepository::kDamagedNotice.toUtf8() + "\n")),
                 first.err.constData());
        // Both sides are compared as parsed JSON, so spacing in the output does not matter.
        QCOMPARE(json::parse(first.out), AppSettings{}.toJson());
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("pelq.conf.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The copy has to match byte for byte, zero byte included.
        QCOMPARE(kept.readAll(), content);

        const test::PelqctlRun second = test::runPelqctl({QStringLiteral("settings"), QStringLiteral("--file"), path});
        QCOMPARE(second.exitCode, 0);
        // An empty error output means the damage was not found again.
        QCOMPARE(second.err, QByteArray());
        QCOMPARE(json::parse(second.out), AppSettings{}.toJson());
    }
};

// No GUI application is created, so this test needs no display.
QTEST_GUILESS_MAIN(TestPelqctlSettings)
#include "tst_pelqctl_settings.moc"
