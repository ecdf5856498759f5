// The support report saved where the user chose: on a full disk the snack bar says it failed
// and an earlier report of that name stays as it was.
#include "app/providers.h"
#include "features/support/support_controller.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "small_file_system.h"

#include "core/utils/blocking_wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;

class TestSupportController : public QObject {
    Q_OBJECT
private slots:
    void reportOnAFullDisk()
    {
        QTemporaryDir dir;
        test::SmallFileSystem disk(dir.filePath(QStringLiteral("Documents")), 32);
        // The small disk may be impossible to mount where the test runs; that skips the test with
        // the reason instead of failing it.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.refusal()));
        AppProviders providers(PlatformServices{.preferences = std::make_shared<test::MemoryPreferenceStore>(),
                                                .secureStore = std::make_shared<test::MemorySecureStore>()});
        blockingWait(providers.settingsProvider().future());
        SupportController controller(providers, nullptr);
        QSignalSpy notices(&controller, &SupportController::noticeRequested);
        const QString path = dir.filePath(QStringLiteral("Documents/pelq-support-report.txt"));
        QFile earlier(path);
        // Written while there is still room, since the full disk below would refuse it.
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier report\n");
        earlier.close();

        disk.fill();
        controller.saveReportAs(QUrl::fromLocalFile(path));
        // Taken without waiting, so the notice must be emitted before saveReportAs returns.
        // takeFirst also empties the spy, leaving the second save's notice to be first in its
        // turn.
        QCOMPARE(notices.takeFirst().first().toString(), SupportController::kSaveFailedPrefix + path);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("an earlier report\n"));
        earlier.close();

        // The same path is saved again once there is room, which shows that the earlier failure
        // left nothing behind that blocks a retry.
        disk.release();
        controller.saveReportAs(QUrl::fromLocalFile(path));
        QCOMPARE(notices.takeFirst().first().toString(), SupportController::kSavedPrefix + path);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        // The first 20 characters are enough to tell the files apart: the earlier text is 18 bytes
        // long, so it cannot begin with them.
        QVERIFY(earlier.readAll().startsWith(controller.reportText().left(20).toUtf8()));
    }
};

// The test needs an event loop but no display, so it runs without a GUI application.
QTEST_GUILESS_MAIN(TestSupportController)
#include "tst_support_controller.moc"
