/*
 * Switches the Windows proxy and the start at login by running reg commands that edit registry
 * values. Static functions build the argument lists; enable and disable await them one at a time
 * through the shared runner, while disableNow gives the same disable list to a blocking run that
 * needs no event loop. All three finish by calling notifyWinInet, so that it follows the registry
 * edits.
 */
#include "platform/windows/windows_system_proxy.h"

#include "platform/process_command_runner.h"

#include <QDebug>

namespace pelq {
namespace {

const QString kReg = QStringLiteral("reg");

QString key()
{
    return QString::fromLatin1(WindowsSystemProxy::kInternetSettingsKey);
}

}  // namespace

WindowsSystemProxy::WindowsSystemProxy(std::shared_ptr<CommandRunner> runner, std::function<void()> notifyWinInet)
    : m_runner(std::move(runner)),
      m_notifyWinInet(std::move(notifyWinInet))
{
}

QList<QStringList> WindowsSystemProxy::enableCommands(int port)
{
    return {
        {QStringLiteral("add"), key(), QStringLiteral("/v"), QStringLiteral("ProxyServer"), QStringLiteral("/t"),
         QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("127.0.0.1:%1").arg(port),
         QStringLiteral("/f")},
        {QStringLiteral("add"), key(), QStringLiteral("/v"), QStringLiteral("ProxyOverride"), QStringLiteral("/t"),
         QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("<local>"), QStringLiteral("/f")},
        {QStringLiteral("add"), key(), QStringLiteral("/v"), QStringLiteral("ProxyEnable"), QStringLiteral("/t"),
         QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("1"), QStringLiteral("/f")},
    };
}

// Switches the proxy off before its address is deleted, so the deletion does not leave an enabled
// proxy without a server.
QList<QStringList> WindowsSystemProxy::disableCommands()
{
    return {
        {QStringLiteral("add"), key(), QStringLiteral("/v"), QStringLiteral("ProxyEnable"), QStringLiteral("/t"),
         QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("0"), QStringLiteral("/f")},
        {QStringLiteral("delete"), key(), QStringLiteral("/v"), QStringLiteral("ProxyServer"), QStringLiteral("/f")},
    };
}

QCoro::Task<SystemProxyResult> WindowsSystemProxy::enable(const LocalProxy &proxy)
{
    // WinINet's single address is an HTTP proxy.
    const QList<QStringList> commands = enableCommands(proxy.port);
    bool written = true;
    // reg stands left of && so that it runs even after a failure; swapped, the first refusal would
    // skip the remaining writes. Results of true, false, true leave written false.
    for (const QStringList &arguments : commands)
        written = co_await reg(arguments) && written;
    notifyWinInet();
    co_return written ? SystemProxyResult{true, {}} : SystemProxyResult{false, QStringLiteral("reg refused a write")};
}

QCoro::Task<> WindowsSystemProxy::disable()
{
    const QList<QStringList> commands = disableCommands();
    // Results are ignored: reg exits with an error when ProxyServer is already gone, which is the
    // state wanted here.
    for (const QStringList &arguments : commands)
        co_await reg(arguments);
    notifyWinInet();
}

// Folds a crash, a nonzero exit code and a std::exception from the runner into false, so one
// failed command does not end the caller's loop.
QCoro::Task<bool> WindowsSystemProxy::reg(QStringList arguments)
{
    try {
        const CommandResult result = co_await m_runner->run(kReg, arguments);
        co_return !result.crashed && result.exitCode == 0;
    } catch (const std::exception &error) {
        qDebug() << "reg failed:" << error.what();
        co_return false;
    }
}

void WindowsSystemProxy::disableNow(std::chrono::milliseconds limit)
{
    // The limit spans both commands together, and switching ProxyEnable off gets the time first.
    runCommandsBlocking(QStringLiteral("reg"), disableCommands(), limit);
    notifyWinInet();
}

void WindowsSystemProxy::notifyWinInet()
{
    // Calling an empty std::function would throw, so an object built without a callback skips the
    // notification.
    if (m_notifyWinInet)
        m_notifyWinInet();
}

WindowsLaunchAtLogin::WindowsLaunchAtLogin(std::shared_ptr<CommandRunner> runner, QString executablePath)
    : m_runner(std::move(runner)),
      m_executablePath(std::move(executablePath))
{
}

QStringList WindowsLaunchAtLogin::command(bool enabled, const QString &executablePath)
{
    const QString runKey = QString::fromLatin1(kRunKey);
    const QString value = QString::fromLatin1(kValueName);
    if (enabled)
        return {QStringLiteral("add"), runKey,
                QStringLiteral("/v"),  value,
                QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                QStringLiteral("/d"),  executablePath,
                QStringLiteral("/f")};
    return {QStringLiteral("delete"), runKey, QStringLiteral("/v"), value, QStringLiteral("/f")};
}

QCoro::Task<> WindowsLaunchAtLogin::setEnabled(bool enabled)
{
    // The arguments and the runner are copied into the coroutine before the await, so the running
    // command does not depend on this object's members. Unlike in reg(), an exception from the
    // runner reaches the caller.
    const QStringList arguments = command(enabled, m_executablePath);
    auto runner = m_runner;
    co_await runner->run(kReg, arguments);
}

}  // namespace pelq
