#include "platform/linux/gnome_system_proxy.h"

#include "platform/process_command_runner.h"

#include <QDebug>

namespace pelq {
namespace {

const QString kGsettings = QStringLiteral("gsettings");
const QString kProxy = QStringLiteral("org.gnome.system.proxy");

// Values are GVariant text: strings quoted, lists bracketed.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

}  // namespace

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<CommandRunner> runner) : m_runner(std::move(runner))
{
}

QCoro::Task<bool> GnomeSystemProxy::available()
{
    try {
        const QStringList arguments = probeCommand();
        CommandResult probe = co_await m_runner->run(kGsettings, arguments);
        co_return !probe.crashed && probe.exitCode == 0;
    } catch (const std::exception &) {
        co_return false;  // no gsettings
    }
}

QCoro::Task<> GnomeSystemProxy::run(QStringList arguments)
{
    try {
        co_await m_runner->run(kGsettings, arguments);
    } catch (const std::exception &error) {
        qDebug() << "gsettings failed:" << error.what();
    }
}

QList<QStringList> GnomeSystemProxy::enableCommands(int port)
{
    const QString localhost = quoted(QStringLiteral("127.0.0.1"));
    const QString none = quoted(QString());
    const QString portText = QString::number(port);
    const QString http = kProxy + QStringLiteral(".http");
    const QString https = kProxy + QStringLiteral(".https");
    const QString socks = kProxy + QStringLiteral(".socks");
    const QString set = QStringLiteral("set");
    const QString host = QStringLiteral("host");
    const QString portKey = QStringLiteral("port");
    QList<QStringList> commands;
    // The other kind's host is cleared: GNOME uses every configured kind in manual mode, and a
    // host left from an earlier session would point at an inbound this session does not open.
    if (port == kSocksPort) {
        commands << QStringList{set, socks, host, localhost} << QStringList{set, socks, portKey, portText}
                 << QStringList{set, http, host, none} << QStringList{set, https, host, none};
    } else {
        commands << QStringList{set, http, host, localhost} << QStringList{set, http, portKey, portText}
                 << QStringList{set, https, host, localhost} << QStringList{set, https, portKey, portText}
                 << QStringList{set, socks, host, none};
    }
    commands << QStringList{set, kProxy, QStringLiteral("ignore-hosts"),
                            QStringLiteral("['localhost', '127.0.0.0/8', '::1']")}
             << QStringList{set, kProxy, QStringLiteral("mode"), quoted(QStringLiteral("manual"))};
    return commands;
}

QList<QStringList> GnomeSystemProxy::disableCommands()
{
    return {{QStringLiteral("set"), kProxy, QStringLiteral("mode"), quoted(QStringLiteral("none"))}};
}

QStringList GnomeSystemProxy::probeCommand()
{
    return {QStringLiteral("writable"), kProxy, QStringLiteral("mode")};
}

QCoro::Task<> GnomeSystemProxy::enable(int port)
{
    if (!co_await available())
        co_return;
    const QList<QStringList> commands = enableCommands(port);
    for (const QStringList &arguments : commands)
        co_await run(arguments);
}

QCoro::Task<> GnomeSystemProxy::disable()
{
    if (!co_await available())
        co_return;
    const QList<QStringList> commands = disableCommands();
    for (const QStringList &arguments : commands)
        co_await run(arguments);
}

void GnomeSystemProxy::disableNow(std::chrono::milliseconds limit)
{
    runCommandsBlocking(kGsettings, disableCommands(), limit);
}

}  // namespace pelq
