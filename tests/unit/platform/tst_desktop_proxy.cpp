// The desktop proxy on Linux with the real tools: GNOME's keys through gsettings on the test
// services' own session bus and dconf, KDE's kioslaverc through kwriteconfig5/kreadconfig5 in
// their private configuration folder (dconf's clients read that folder too, so it stays), and KIO's re-read signal seen
// on the same session bus. What cannot be made to fail for real (a missing tool, a refused write, a value that reads
// back otherwise) goes through a runner that answers as such a machine would.
#include "core/utils/blocking_wait.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/process_command_runner.h"
#include "recording_command_runner.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

const QString kSchema = QStringLiteral("org.gnome.system.proxy");

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString gnome(const char *kind, const char *key)
{
    const QString schema = *kind ? kSchema + QLatin1Char('.') + QLatin1String(kind) : kSchema;
    return run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, QLatin1String(key)});
}

void setGnome(const char *kind, const char *key, const QString &value)
{
    const QString schema = *kind ? kSchema + QLatin1Char('.') + QLatin1String(kind) : kSchema;
    run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, QLatin1String(key), value});
}

// "(not set)" for a key kioslaverc does not hold.
QString kde(const char *key)
{
    return run(QStringLiteral("kreadconfig5"),
               {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                QStringLiteral("Proxy Settings"), QStringLiteral("--key"), QLatin1String(key),
                QStringLiteral("--default"), QStringLiteral("(not set)")});
}

void setKde(const char *key, const QString &value)
{
    run(QStringLiteral("kwriteconfig5"),
        {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
         QStringLiteral("Proxy Settings"), QStringLiteral("--key"), QLatin1String(key), QStringLiteral("--"), value});
}

// Counts KIO's "read the settings again" signal on the session bus.
class KioSignalListener : public QObject {
    Q_OBJECT
public:
    KioSignalListener()
    {
        QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/KIO/Scheduler"),
                                              QStringLiteral("org.kde.KIO.Scheduler"),
                                              QStringLiteral("reparseSlaveConfiguration"), this, SLOT(seen(QString)));
    }
    QStringList arguments;

public slots:
    void seen(const QString &argument) { arguments.append(argument); }
};

// The core's inbounds as the program declares them.
constexpr LocalProxy kHttpInbound{LocalProxy::Kind::http, 10809};
const QList<LocalProxy> kOurs{{LocalProxy::Kind::socks, 10808}, kHttpInbound};

}  // namespace

class TestDesktopProxy : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;

    QString savedPath() const { return m_state.filePath(QStringLiteral("saved-system-proxy.json")); }
    std::unique_ptr<LinuxSystemProxy> proxyOn(const QString &desktop,
                                              std::shared_ptr<CommandRunner> runner = nullptr) const
    {
        if (!runner)
            runner = std::make_shared<ProcessCommandRunner>();
        return std::make_unique<LinuxSystemProxy>(runner, savedPath(), LinuxSystemProxy::desktopsFor(desktop), kOurs);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PELQ_TEST_SERVICES") || qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
            || !QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the test services: their own session bus, dconf and configuration folder");
        for (const char *tool : {"gsettings", "kwriteconfig5", "kreadconfig5", "dbus-send"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 missing: run scripts/setup.sh").arg(QLatin1String(tool))));
        }
    }
    void init()
    {
        run(QStringLiteral("gsettings"), {QStringLiteral("reset-recursively"), kSchema});
        QFile::remove(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("kioslaverc")));
        QFile::remove(savedPath());
    }

    void desktopChoice_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<bool>("known");
        const QStringList gnomeOnly{QStringLiteral("gnome")};
        QTest::newRow("KDE") << QStringLiteral("KDE") << QStringList{QStringLiteral("kde"), QStringLiteral("gnome")}
                             << true;
        QTest::newRow("GNOME on Ubuntu") << QStringLiteral("ubuntu:GNOME") << gnomeOnly << true;
        QTest::newRow("Unity") << QStringLiteral("Unity:Unity7:ubuntu") << gnomeOnly << true;
        QTest::newRow("Cinnamon") << QStringLiteral("X-Cinnamon") << gnomeOnly << true;
        QTest::newRow("MATE, lower case") << QStringLiteral("mate") << gnomeOnly << true;
        QTest::newRow("Budgie") << QStringLiteral("Budgie:GNOME") << gnomeOnly << true;
        QTest::newRow("XFCE") << QStringLiteral("XFCE") << gnomeOnly << false;
        QTest::newRow("not set") << QString() << gnomeOnly << false;
    }
    void desktopChoice()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, settings);
        QFETCH(bool, known);
        const LinuxSystemProxy::Desktops chosen = LinuxSystemProxy::desktopsFor(desktop);
        QStringList names;
        for (const auto &each : chosen.settings)
            names.append(each->name());
        QCOMPARE(names, settings);
        QCOMPARE(!chosen.unknownDesktop.has_value(), known);
    }

    // On KDE our proxy is in kioslaverc (in KDE's own form) and in GNOME's keys while on,
    // running KDE programs are told, and afterwards the user's values are back, kept across a
    // restart of the program in between (a crash: the next start gives them back).
    // The user's values that begin with "-" reach kwriteconfig5 as values, not as options;
    // "use the proxy only for these hosts" is off while ours is on.
    void kdeOnThenUsersBack_data()
    {
        QTest::addColumn<bool>("companyProxy");
        QTest::addColumn<QString>("noProxyFor");
        QTest::newRow("nothing set before") << false << QString();
        QTest::newRow("company proxy before") << true << QStringLiteral(".corp.example");
        QTest::newRow("company proxy, proxy only for a list") << true << QStringLiteral("--delete");
        QTest::newRow("company proxy, list like an option") << true << QStringLiteral("-legacy.corp.example");
    }
    void kdeOnThenUsersBack()
    {
        QFETCH(bool, companyProxy);
        QFETCH(QString, noProxyFor);
        if (companyProxy) {
            setKde("ProxyType", QStringLiteral("1"));
            setKde("httpProxy", QStringLiteral("http://proxy.corp.invalid 3128"));
            setKde("NoProxyFor", noProxyFor);
            setKde("ReversedException", QStringLiteral("true"));
            setGnome("", "mode", QStringLiteral("'manual'"));
            setGnome("http", "host", QStringLiteral("'proxy.corp.invalid'"));
            setGnome("http", "port", QStringLiteral("3128"));
        }
        const QString kdeType = kde("ProxyType"), kdeHttp = kde("httpProxy"), kdeHttps = kde("httpsProxy"),
                      kdeNoProxy = kde("NoProxyFor"), kdeReversed = kde("ReversedException"),
                      gnomeMode = gnome("", "mode"), gnomeHost = gnome("http", "host"),
                      gnomePort = gnome("http", "port");
        if (companyProxy)
            QCOMPARE(kdeNoProxy, noProxyFor);
        KioSignalListener listener;

        const SystemProxyResult result = blockingWait(proxyOn(QStringLiteral("KDE"))->enable(kHttpInbound));
        QCOMPARE(result, (SystemProxyResult{true, {}}));
        QCOMPARE(kde("ProxyType"), QStringLiteral("1"));
        QCOMPARE(kde("httpProxy"), QStringLiteral("http://127.0.0.1 10809"));
        QCOMPARE(kde("httpsProxy"), QStringLiteral("http://127.0.0.1 10809"));
        QCOMPARE(kde("NoProxyFor"), QStringLiteral("localhost,127.0.0.0/8,::1"));
        QCOMPARE(kde("ReversedException"), QStringLiteral("false"));
        QCOMPARE(gnome("", "mode"), QStringLiteral("'manual'"));
        QCOMPARE(gnome("http", "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gnome("http", "port"), QStringLiteral("10809"));
        QTRY_VERIFY(!listener.arguments.isEmpty());
        QCOMPARE(listener.arguments.first(), QString());
        QVERIFY(QFile::exists(savedPath()));

        listener.arguments.clear();
        blockingWait(proxyOn(QStringLiteral("KDE"))->disable());
        QCOMPARE(kde("ProxyType"), kdeType);
        QCOMPARE(kde("httpProxy"), kdeHttp);
        QCOMPARE(kde("httpsProxy"), kdeHttps);
        QCOMPARE(kde("NoProxyFor"), kdeNoProxy);
        QCOMPARE(kde("ReversedException"), kdeReversed);
        QCOMPARE(gnome("", "mode"), gnomeMode);
        QCOMPARE(gnome("http", "host"), gnomeHost);
        QCOMPARE(gnome("http", "port"), gnomePort);
        QTRY_VERIFY(!listener.arguments.isEmpty());
        QVERIFY(!QFile::exists(savedPath()));
    }

    // GNOME's company proxy comes back through both ways out: the ordered one and the
    // last-moment one without an event loop. A key the user changed meanwhile keeps the
    // user's change.
    // A reconnect in between switches on again over the same saved state. The user's no-proxy
    // list may be long (thousands of hosts).
    void gnomeCompanyProxyBack_data()
    {
        QTest::addColumn<bool>("lastMoment");
        QTest::addColumn<bool>("userChangesHost");
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<int>("ignoredHosts");
        QTest::newRow("disable") << false << false << false << 0;
        QTest::newRow("last-moment disable") << true << false << false << 0;
        QTest::newRow("user changed the host meanwhile") << false << true << false << 0;
        QTest::newRow("user changed the host, then a reconnect") << false << true << true << 0;
        QTest::newRow("long no-proxy list, a reconnect") << false << false << true << 4000;
    }
    void gnomeCompanyProxyBack()
    {
        QFETCH(bool, lastMoment);
        QFETCH(bool, userChangesHost);
        QFETCH(bool, reconnect);
        QFETCH(int, ignoredHosts);
        setGnome("", "mode", QStringLiteral("'manual'"));
        setGnome("http", "host", QStringLiteral("'proxy.corp.invalid'"));
        setGnome("http", "port", QStringLiteral("3128"));
        QStringList hosts;
        for (int i = 0; i < ignoredHosts; ++i)
            hosts.append(QStringLiteral("'intranet-%1.corp.example'").arg(i));
        if (ignoredHosts > 0)
            setGnome("", "ignore-hosts", u'[' + hosts.join(QStringLiteral(", ")) + u']');
        const QString ignoreHosts = gnome("", "ignore-hosts");
        std::unique_ptr<LinuxSystemProxy> proxy = proxyOn(QStringLiteral("GNOME"));
        QCOMPARE(blockingWait(proxy->enable(kHttpInbound)).applied, true);
        QCOMPARE(gnome("http", "host"), QStringLiteral("'127.0.0.1'"));
        if (userChangesHost)
            setGnome("http", "host", QStringLiteral("'proxy.home.invalid'"));
        if (reconnect) {
            QCOMPARE(blockingWait(proxy->enable(kHttpInbound)).applied, true);
            QCOMPARE(gnome("http", "host"), QStringLiteral("'127.0.0.1'"));
        }

        if (lastMoment)
            proxy->disableNow(5s);
        else
            blockingWait(proxy->disable());
        QCOMPARE(gnome("", "mode"), QStringLiteral("'manual'"));
        QCOMPARE(gnome("http", "host"),
                 userChangesHost ? QStringLiteral("'proxy.home.invalid'") : QStringLiteral("'proxy.corp.invalid'"));
        QCOMPARE(gnome("http", "port"), QStringLiteral("3128"));
        QCOMPARE(gnome("", "ignore-hosts"), ignoreHosts);
        QVERIFY(!QFile::exists(savedPath()));
    }

    // The saved state lost or damaged while our proxy is on (it stays on through a reconnect):
    // the user's values are not known, so afterwards the proxy goes off rather than back to
    // our dead port; a damaged file is kept aside.
    void savedStateLostWhileOn_data()
    {
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("removed") << QByteArray();
        QTest::newRow("damaged") << QByteArray("{\"settings\": [{\"desk");
    }
    void savedStateLostWhileOn()
    {
        QFETCH(QByteArray, left);
        std::unique_ptr<LinuxSystemProxy> proxy = proxyOn(QStringLiteral("GNOME"));
        QCOMPARE(blockingWait(proxy->enable(kHttpInbound)).applied, true);
        QFile::remove(savedPath());
        if (!left.isEmpty()) {
            QFile damaged(savedPath());
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(left);
        }
        QCOMPARE(blockingWait(proxy->enable(kHttpInbound)).applied, true);
        blockingWait(proxy->disable());
        QCOMPARE(gnome("", "mode"), QStringLiteral("'none'"));
        const QStringList kept =
            QDir(m_state.path()).entryList({QStringLiteral("saved-system-proxy.json.damaged-*")}, QDir::Files);
        QCOMPARE(kept.size(), left.isEmpty() ? 0 : 1);
        for (const QString &name : kept)
            QFile::remove(m_state.filePath(name));
    }

    // A desktop tool that hangs holds a switch-on no longer than its time limit in all.
    void hungToolBoundedInAll()
    {
        auto runner = std::make_shared<test::RecordingCommandRunner>();
        runner->delay = 200ms;
        runner->answer = [](const QString &, const QStringList &arguments) -> std::optional<CommandResult> {
            return CommandResult{0, false, arguments.value(0) == QLatin1String("writable") ? "true\n" : ""};
        };
        LinuxSystemProxy proxy(runner, savedPath(), LinuxSystemProxy::desktopsFor(QStringLiteral("GNOME")), kOurs, 1s);
        QElapsedTimer clock;
        clock.start();
        const SystemProxyResult result = blockingWait(proxy.enable(kHttpInbound));
        QCOMPARE(result.applied, false);
        QVERIFY2(result.detail.contains(QStringLiteral("out of time")), qPrintable(result.detail));
        // One command may start just before the limit and run to its end.
        QVERIFY2(runner->calls.size() <= 6, qPrintable(QString::number(runner->calls.size())));
        QVERIFY(clock.elapsed() < 5000);
    }

    // With nothing saved (a start after a clean exit, or a file lost) the proxy goes off only
    // where it still points at our inbound: the user's own proxy is never switched off.
    void nothingSaved_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("mode");
        QTest::newRow("ours left over") << QStringLiteral("'127.0.0.1'") << QStringLiteral("10809")
                                        << QStringLiteral("'none'");
        QTest::newRow("the user's own") << QStringLiteral("'proxy.corp.invalid'") << QStringLiteral("3128")
                                        << QStringLiteral("'manual'");
    }
    void nothingSaved()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, mode);
        setGnome("", "mode", QStringLiteral("'manual'"));
        setGnome("http", "host", host);
        setGnome("http", "port", port);
        blockingWait(proxyOn(QStringLiteral("GNOME"))->disable());
        QCOMPARE(gnome("", "mode"), mode);
        QCOMPARE(gnome("http", "host"), host);
    }

    // Where the desktop's own settings could not be made to hold our proxy, the switch-on says
    // so, and says why.
    void notApplied_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("detail");
        QTest::newRow("unknown desktop") << QString() << QStringLiteral("unknown desktop XFCE");
        QTest::newRow("tool missing") << QStringLiteral("missing")
                                      << QStringLiteral("kwriteconfig5 or kreadconfig5 missing");
        QTest::newRow("write refused") << QStringLiteral("refused") << QStringLiteral("write refused: ");
        QTest::newRow("reads back otherwise") << QStringLiteral("other") << QStringLiteral("reads back as other");
    }
    void notApplied()
    {
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        SystemProxyResult result;
        if (failure.isEmpty()) {
            std::unique_ptr<LinuxSystemProxy> proxy = proxyOn(QStringLiteral("XFCE"));
            result = blockingWait(proxy->enable(kHttpInbound));
            // GNOME's keys are still set (some programs read them anywhere), and given back.
            QCOMPARE(gnome("", "mode"), QStringLiteral("'manual'"));
            blockingWait(proxy->disable());
            QCOMPARE(gnome("", "mode"), QStringLiteral("'none'"));
        } else {
            auto runner = std::make_shared<test::RecordingCommandRunner>();
            runner->answer = [failure](const QString &program,
                                       const QStringList &arguments) -> std::optional<CommandResult> {
                if (failure == QLatin1String("missing") && program.startsWith(QLatin1String("k")))
                    return std::nullopt;
                if (failure == QLatin1String("refused") && program == QLatin1String("kwriteconfig5")
                    && !arguments.contains(QStringLiteral("--help")))
                    return CommandResult{1, false, {}};
                if (program == QLatin1String("kreadconfig5"))
                    return CommandResult{0, false, failure == QLatin1String("other") ? "other\n" : "\n"};
                return CommandResult{};
            };
            result = blockingWait(proxyOn(QStringLiteral("KDE"), runner)->enable(kHttpInbound));
            // Nothing is written before the user's values are saved.
            QVERIFY(failure == QLatin1String("missing") || QFile::exists(savedPath()));
        }
        QCOMPARE(result.applied, false);
        QVERIFY2(result.detail.contains(detail), qPrintable(result.detail));
    }
};

QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "tst_desktop_proxy.moc"
