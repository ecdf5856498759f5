// pelqctl connect as support runs it: the stand-in core, a local public-IP endpoint, a kill -9
// of the core along the way, and nothing left behind afterwards.
#include "build_config.h"
#include "core/utils/json.h"
#include "local_http_server.h"
#include "test_tls.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace pelq;

namespace {

// Runs the pelqctl executable as a child process against a local HTTPS endpoint and follows it
// through one session: connected, core killed, connected again, terminated. The child's standard
// output is split into JSON lines and gathered in one event list, which fills while the polling
// waits run the event loop. The /proc scan and the gsettings query check from outside what the
// child reports about itself. The steps build on each other: the pid read after the first connect
// is the one killed, and the later counts of states and processes assume that kill.
const QString kLink = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@de.example.net:443?security=reality&pbk=k#DE");

// Live processes whose executable is the given file.
int processesRunning(const QString &executable)
{
    int count = 0;
    const QString target = QFileInfo(executable).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // A process may end between the directory listing and this read; the open then fails and
        // the lookup of its exe link decides.
        QFile status(QStringLiteral("/proc/%1/stat").arg(entry));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
            continue;  // exited, waiting to be reaped
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == target)
            ++count;
    }
    return count;
}

// gsettings prints a string with its quotes, so callers compare with 'manual' or 'none' including
// the single quotes.
QString gnomeProxyMode()
{
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
    gsettings.waitForFinished(10000);
    return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
}

}  // namespace

class TestPelqctlConnect : public QObject {
    Q_OBJECT
private slots:
    void connectSurvivesACoreKillAndCleansUp()
    {
        const auto endpoint = test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        // Declared before the process object and so destroyed after it: the data folder outlives
        // the child that works in it.
        QTemporaryDir home;

        // The real system proxy only where the test services give this run its own dconf.
        const bool realProxy = qEnvironmentVariable("PELQ_TEST_SERVICES") == u"1"
                               && !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
        QStringList arguments{QStringLiteral("connect"), kLink,
                              QStringLiteral("--seconds"), QStringLiteral("60"),
                              QStringLiteral("--core"), QStringLiteral(PELQ_FAKE_CORE_PATH),
                              QStringLiteral("--data-dir"), home.path(),
                              QStringLiteral("--public-ip"), endpoint->url().toString(),
                              QStringLiteral("--ca-file"), test::TestTls::shared().authorityPath};
        if (!realProxy)
            arguments.append(QStringLiteral("--no-system-proxy"));

        QProcess pelqctl;
        QList<Json> events;
        QByteArray pending;
        connect(&pelqctl, &QProcess::readyReadStandardOutput, this, [&] {
            // Output arrives in chunks of any size. Only text up to a newline is parsed, and an
            // unfinished line waits in pending: {"state":"x"}\n{"st gives one event and leaves
            // {"st for the next chunk.
            pending += pelqctl.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                events.append(json::parse(pending.left(end)));
                pending.remove(0, end + 1);
            }
        });
        // Built anew from the events at each call, so a polling wait sees the newest ones; events
        // without a state, such as statistics, are left out.
        const auto states = [&] {
            QStringList seen;
            for (const Json &event : events) {
                if (event.contains("state"))
                    seen.append(fromStd(event["state"].get<std::string>()));
            }
            return seen;
        };
        pelqctl.start(QStringLiteral(PELQ_PELQCTL_PATH), arguments);

        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("connected")), 20000);
        if (realProxy)
            QCOMPARE(gnomeProxyMode(), QStringLiteral("'manual'"));
        const QString core = QDir(home.filePath(QStringLiteral("pelq/runtime"))).filePath(build::coreFileName());
        QFile pidFile(QDir(home.filePath(QStringLiteral("pelq/runtime"))).filePath(QStringLiteral("xrayCore.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 firstPid = pidFile.readAll().trimmed().toLongLong();
        // A pid of 0 passed to kill would signal the test's own process group, so a file that does
        // not hold a number must stop the test here.
        QVERIFY(firstPid > 0);
        // Live statistics from the second tick on.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(events.cbegin(), events.cend(), [](const Json &e) { return e.contains("stats"); }) >= 2,
                                 10000);

        ::kill(static_cast<pid_t>(firstPid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("reconnecting")), 10000);
        // Counted rather than searched for, because the first "connected" is still in the list.
        QTRY_VERIFY_WITH_TIMEOUT(states().count(QStringLiteral("connected")) == 2, 20000);
        QCOMPARE(processesRunning(core), 1);

        pelqctl.terminate();  // SIGTERM, as a service manager stops it
        QVERIFY(pelqctl.waitForFinished(20000));
        // The default action of SIGTERM would show up as CrashExit; a normal exit with code 0
        // means the child handled the signal and ended by itself.
        QCOMPARE(pelqctl.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pelqctl.exitCode(), 0);
        QCOMPARE(states().last(), QStringLiteral("disconnected"));
        QCOMPARE(processesRunning(core), 0);
        if (realProxy)
            QCOMPARE(gnomeProxyMode(), QStringLiteral("'none'"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPelqctlConnect)
#include "tst_pelqctl_connect.moc"
