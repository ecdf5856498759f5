// pelqctl connect as support runs it: the stand-in core, a local public-IP endpoint, a kill -9
// of the core along the way, and nothing left behind afterwards, however it is stopped.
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

const QString kLink =
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@de.example.net:443?security=reality&pbk=k#DE");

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
        QFile status(QStringLiteral("/proc/%1/stat").arg(entry));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
            continue;  // exited, waiting to be reaped
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == target)
            ++count;
    }
    return count;
}

QString gnomeProxyMode()
{
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
    gsettings.waitForFinished(10000);
    return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
}

// The real system proxy only where the test services give this run its own dconf.
bool usesRealProxy()
{
    return qEnvironmentVariable("PELQ_TEST_SERVICES") == u"1"
           && !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
}

// `pelqctl connect` as a child process, its JSON lines collected as they come.
class ConnectRun {
public:
    // desktop: XDG_CURRENT_DESKTOP for this run; the real proxy is used where the test
    // services allow it and systemProxy is set.
    ConnectRun(const QString &dataDir, const QUrl &publicIp, const QString &desktop = QStringLiteral("GNOME"),
               bool systemProxy = true)
    {
        QStringList arguments{QStringLiteral("connect"),     kLink,
                              QStringLiteral("--seconds"),   QStringLiteral("60"),
                              QStringLiteral("--core"),      QStringLiteral(PELQ_FAKE_CORE_PATH),
                              QStringLiteral("--data-dir"),  dataDir,
                              QStringLiteral("--public-ip"), publicIp.toString(),
                              QStringLiteral("--ca-file"),   test::TestTls::shared().authorityPath};
        if (!usesRealProxy() || !systemProxy)
            arguments.append(QStringLiteral("--no-system-proxy"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            m_pending += process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                events.append(json::parse(m_pending.left(end)));
                m_pending.remove(0, end + 1);
            }
        });
        process.start(QStringLiteral(PELQ_PELQCTL_PATH), arguments);
    }

    QStringList states() const
    {
        QStringList seen;
        for (const Json &event : events) {
            if (event.contains("state"))
                seen.append(fromStd(event["state"].get<std::string>()));
        }
        return seen;
    }

    // The events up to the first "connected" state, with the key.
    QList<Json> beforeConnected(const char *key) const
    {
        QList<Json> found;
        for (const Json &event : events) {
            if (event.contains("state") && event["state"] == "connected")
                break;
            if (event.contains(key))
                found.append(event[key]);
        }
        return found;
    }

    qsizetype statsEvents() const
    {
        return std::count_if(events.cbegin(), events.cend(), [](const Json &e) { return e.contains("stats"); });
    }

    QProcess process;
    QList<Json> events;

private:
    QByteArray m_pending;
};

// After a stop signal: a normal exit, "disconnected" last, no core left, the proxy off.
void expectCleanStop(ConnectRun &run, const QString &core)
{
    QVERIFY(run.process.waitForFinished(20000));
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);
    QCOMPARE(run.states().last(), QStringLiteral("disconnected"));
    QCOMPARE(processesRunning(core), 0);
    if (usesRealProxy())
        QCOMPARE(gnomeProxyMode(), QStringLiteral("'none'"));
}

}  // namespace

class TestPelqctlConnect : public QObject {
    Q_OBJECT
private slots:
    // Before it says "connected", connect says whether programs are pointed at the tunnel, and
    // where they have to be pointed by hand when they are not.
    void systemProxyReported_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("systemProxy");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("detail");
        if (usesRealProxy()) {
            QTest::newRow("GNOME") << QStringLiteral("GNOME") << true << QStringLiteral("applied") << QString();
            QTest::newRow("unknown desktop") << QStringLiteral("XFCE") << true << QStringLiteral("notApplied")
                                             << QStringLiteral("unknown desktop XFCE");
        }
        QTest::newRow("no system proxy") << QStringLiteral("GNOME") << false << QStringLiteral("notApplied")
                                         << QStringLiteral("no system proxy backend");
    }
    void systemProxyReported()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, systemProxy);
        QFETCH(QString, state);
        QFETCH(QString, detail);
        const auto endpoint =
            test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        QTemporaryDir home;
        ConnectRun run(home.path(), endpoint->url(), desktop, systemProxy);
        QTRY_VERIFY_WITH_TIMEOUT(run.states().contains(QStringLiteral("connected")), 20000);
        const QList<Json> reported = run.beforeConnected("systemProxy");
        QCOMPARE(reported.size(), 1);
        QCOMPARE(fromStd(reported.first()["state"].get<std::string>()), state);
        QCOMPARE(fromStd(reported.first()["address"].get<std::string>()), QStringLiteral("127.0.0.1:10809"));
        QCOMPARE(fromStd(reported.first().value("detail", std::string())), detail);
        run.process.terminate();
        expectCleanStop(run, QDir(home.filePath(QStringLiteral("pelq/runtime"))).filePath(build::coreFileName()));
    }

    void connectSurvivesACoreKillAndCleansUp()
    {
        const auto endpoint =
            test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        QTemporaryDir home;
        ConnectRun run(home.path(), endpoint->url());

        QTRY_VERIFY_WITH_TIMEOUT(run.states().contains(QStringLiteral("connected")), 20000);
        if (usesRealProxy())
            QCOMPARE(gnomeProxyMode(), QStringLiteral("'manual'"));
        const QString core = QDir(home.filePath(QStringLiteral("pelq/runtime"))).filePath(build::coreFileName());
        QFile pidFile(QDir(home.filePath(QStringLiteral("pelq/runtime"))).filePath(QStringLiteral("xrayCore.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 firstPid = pidFile.readAll().trimmed().toLongLong();
        QVERIFY(firstPid > 0);
        // Live statistics from the second tick on.
        QTRY_VERIFY_WITH_TIMEOUT(run.statsEvents() >= 2, 10000);

        ::kill(static_cast<pid_t>(firstPid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(run.states().contains(QStringLiteral("reconnecting")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(run.states().count(QStringLiteral("connected")) == 2, 20000);
        QCOMPARE(processesRunning(core), 1);

        run.process.terminate();  // SIGTERM, as a service manager stops it
        expectCleanStop(run, core);
    }

    // Ctrl+C in its terminal and the terminal closing stop it as cleanly as SIGTERM does.
    void otherStopSignalsCleanUp_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void otherStopSignalsCleanUp()
    {
        QFETCH(int, signal);
        const auto endpoint =
            test::LocalHttpServer::httpsAnswering(R"({"success":true,"ip":"203.0.113.7","country":"Germany"})");
        QTemporaryDir home;
        ConnectRun run(home.path(), endpoint->url());
        QTRY_VERIFY_WITH_TIMEOUT(run.states().contains(QStringLiteral("connected")), 20000);
        const QString core = QDir(home.filePath(QStringLiteral("pelq/runtime"))).filePath(build::coreFileName());
        QCOMPARE(processesRunning(core), 1);

        ::kill(static_cast<pid_t>(run.process.processId()), signal);
        expectCleanStop(run, core);
    }
};

QTEST_GUILESS_MAIN(TestPelqctlConnect)
#include "tst_pelqctl_connect.moc"
