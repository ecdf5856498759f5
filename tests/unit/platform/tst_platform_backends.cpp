// The platform layer's backends: the exact command lines of the Windows system proxy and of the Windows Run key
// (through a recording runner), the XDG autostart entry, and the real command runner and process lookup.
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/process_command_runner.h"
#include "platform/process_killer.h"
#include "platform/windows/windows_system_proxy.h"
#include "recording_command_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

// Exercises each backend through its tasks, which blockingWait() runs to completion so that a test
// slot reads as plain sequential steps. The Windows cases need no registry: a shared recording
// runner keeps every program and argument list, and its answer hook supplies the result the
// backend sees. The autostart cases write real files below a temporary folder, and the last group
// starts real programs by fixed Unix paths. Slots with a _data twin run once for each of its rows.
const QString kInternet = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString kRun = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Splits at bars rather than spaces, so an argument with spaces stays whole; an argument that
// itself contains a bar cannot be written this way.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

}  // namespace

class TestPlatformBackends : public QObject {
    Q_OBJECT
private slots:
    // --- Windows: reg and WinINet ---

    void windowsProxyCommands_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<bool>("regMissing");
        QTest::addColumn<QList<QStringList>>("expected");
        // The order matters: the address and the bypass list are written before ProxyEnable
        // becomes 1, so the proxy is not switched on while it still points at an old address.
        const QList<QStringList> on{
            QStringList{QStringLiteral("add"), kInternet} + words("/v|ProxyServer|/t|REG_SZ|/d|127.0.0.1:10809|/f"),
            QStringList{QStringLiteral("add"), kInternet} + words("/v|ProxyOverride|/t|REG_SZ|/d|<local>|/f"),
            QStringList{QStringLiteral("add"), kInternet} + words("/v|ProxyEnable|/t|REG_DWORD|/d|1|/f"),
        };
        // The reverse order of enabling: ProxyEnable is cleared first, and only then is the
        // address deleted. ProxyOverride is left as it is.
        const QList<QStringList> off{
            QStringList{QStringLiteral("add"), kInternet} + words("/v|ProxyEnable|/t|REG_DWORD|/d|0|/f"),
            QStringList{QStringLiteral("delete"), kInternet} + words("/v|ProxyServer|/f"),
        };
        QTest::newRow("enable 10809") << true << false << on;
        QTest::newRow("disable") << false << false << off;
        // Without reg the expected commands are the same as with it, so a failed write must not
        // cut the sequence short.
        QTest::newRow("enable without reg") << true << true << on;
        QTest::newRow("disable without reg") << false << true << off;
    }
    void windowsProxyCommands()
    {
        QFETCH(bool, enable);
        QFETCH(bool, regMissing);
        QFETCH(QList<QStringList>, expected);
        auto runner = std::make_shared<test::RecordingCommandRunner>();
        if (regMissing)
            runner->answer = [](const QString &, const QStringList &) { return std::optional<CommandResult>(); };
        // Each notification stores how many commands had been recorded by then. Enabling must
        // leave exactly {3} and disabling {2}: an early call would store a smaller number, a
        // repeated one a second entry.
        QList<int> notifiedAfter;
        WindowsSystemProxy proxy(runner, [&] { notifiedAfter.append(int(runner->calls.size())); });
        // A failed enable() is reported through the applied flag and not by an exception, so the
        // row without reg expects false here.
        if (enable)
            QCOMPARE(blockingWait(proxy.enable(LocalProxy{LocalProxy::Kind::http, 10809})).applied, !regMissing);
        else
            blockingWait(proxy.disable());
        QCOMPARE(runner->argumentLists(), expected);
        for (const auto &call : runner->calls)
            QCOMPARE(call.program, QStringLiteral("reg"));
        // WinINet hears of it once, after every write, even when the writes failed.
        QCOMPARE(notifiedAfter, QList<int>{int(expected.size())});
    }

    void windowsRunKey()
    {
        auto runner = std::make_shared<test::RecordingCommandRunner>();
        // The spaces in the path are deliberate: the expected command carries it as one argument,
        // with no quotes added.
        const QString path = QStringLiteral("C:\\Program Files\\PELQ VPN\\pelq.exe");
        WindowsLaunchAtLogin startup(runner, path);
        blockingWait(startup.setEnabled(true));
        // Here reg does run and answers with exit code 1, unlike the empty optional further down,
        // which means there is no result at all.
        runner->answer = [](const QString &, const QStringList &) { return CommandResult{1, false, {}}; };
        blockingWait(startup.setEnabled(false));  // a failing delete is not noticed
        QCOMPARE(runner->argumentLists(),
                 (QList<QStringList>{{QStringLiteral("add"), kRun, QStringLiteral("/v"), QStringLiteral("PELQ VPN"),
                                      QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), path,
                                      QStringLiteral("/f")},
                                     {QStringLiteral("delete"), kRun, QStringLiteral("/v"), QStringLiteral("PELQ VPN"),
                                      QStringLiteral("/f")}}));

        // With no result from the runner, enabling must throw. The proxy backend treats the same
        // answer differently and only reports that it was not applied.
        runner->answer = [](const QString &, const QStringList &) { return std::optional<CommandResult>(); };
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(startup.setEnabled(true)));
    }

    // --- XDG autostart ---

    void autostartEntry_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/opt/pelq/bin/pelq")
                               << QStringLiteral("Exec=\"/opt/pelq/bin/pelq\" --hidden");
        QTest::newRow("spaces") << QStringLiteral("/home/a b/PELQ VPN/pelq")
                                << QStringLiteral("Exec=\"/home/a b/PELQ VPN/pelq\" --hidden");
        // Two layers of escaping meet here. Inside the quotes a dollar sign, backquote, double
        // quote or backslash takes a backslash, and the desktop file's string format then doubles
        // every backslash. In the file the dollar sign therefore follows two backslashes, and the
        // single backslash before 50 becomes four. The percent sign is doubled because a single
        // one would start a field code.
        QTest::newRow("reserved characters")
            << QStringLiteral("/x/$HOME`id`\"q\"\\50%")
            << QStringLiteral("Exec=\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\\\\\"\\\\\\\\50%%\" --hidden");
    }
    void autostartEntry()
    {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        QTemporaryDir config;
        // The autostart folder does not exist yet in the fresh temporary folder, so enabling has
        // to create it before it can write the entry.
        XdgAutostart autostart(executable, config.filePath(QStringLiteral("autostart")));
        blockingWait(autostart.setEnabled(false));  // never registered: nothing to do, no error
        blockingWait(autostart.setEnabled(true));
        QFile entry(autostart.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        // Compares whole lines, so anything extra before or after the expected Exec text fails the
        // test too.
        QVERIFY(lines.contains(exec));
        entry.close();
        blockingWait(autostart.setEnabled(false));
        QVERIFY(!QFile::exists(autostart.entryPath()));
    }

    void autostartUnwritable()
    {
        QTemporaryDir config;
        QFile blocker(config.filePath(QStringLiteral("autostart")));  // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostart autostart(QStringLiteral("/usr/bin/pelq"), blocker.fileName());
        // Neither the folder nor an entry in it can be created while a plain file has that name,
        // and the failure must reach the caller as an AppError.
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(autostart.setEnabled(true)));
    }

    // --- The real command runner and process lookup ---

    void runnerPassesArgumentsUntouched()
    {
        ProcessCommandRunner runner;
        // A shell would expand or split these. The echo program joins its arguments with single
        // spaces and adds a newline, so the output matches only if each one arrived unchanged.
        const QStringList arguments{QStringLiteral("$(id) ; *"), QStringLiteral("a b"), QStringLiteral("\"q\"")};
        const CommandResult result = blockingWait(runner.run(QStringLiteral("/bin/echo"), arguments));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, arguments.join(QLatin1Char(' ')).toUtf8() + '\n');

        // A non-zero exit code is a normal result for the runner; only a program that cannot start
        // or that runs out of time throws.
        const CommandResult failing = blockingWait(runner.run(QStringLiteral("/bin/false"), {}));
        QCOMPARE(failing.exitCode, 1);
    }

    void runnerFailures()
    {
        // The short limit lets the sleep case below time out quickly.
        ProcessCommandRunner runner(300ms);
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(runner.run(QStringLiteral("/no/such/program"), {})));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 blockingWait(runner.run(QStringLiteral("/bin/sleep"), {QStringLiteral("10")})));
        // The bound lies well above the 300 ms limit and well below the 10 seconds of sleep, so it
        // holds only if the limit ended the wait.
        QVERIFY(elapsed.elapsed() < 3000);
    }

    void processLookup()
    {
        SystemProcessKiller processes;
        const auto own = processes.executablePath(QCoreApplication::applicationPid());
        QVERIFY(own);
        QVERIFY(sameExecutable(*own, QCoreApplication::applicationFilePath()));
        // The counterpart of the check above: a comparison that accepted any two paths would fail
        // here.
        QVERIFY(!sameExecutable(*own, QStringLiteral("/bin/sleep")));

        QProcess sleeper;
        // Thirty seconds is far longer than the 3 second wait below, so the process can only
        // finish in time by being killed.
        sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());
        QVERIFY(processes.kill(sleeper.processId()));
        QVERIFY(sleeper.waitForFinished(3000));
        // QProcess reports CrashExit for a process ended by a signal, which tells the kill apart
        // from a normal exit.
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
        QCOMPARE(processes.executablePath(sleeper.processId()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestPlatformBackends)
#include "tst_platform_backends.moc"
