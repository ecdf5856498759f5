/*
 * Picks the system proxy backend at compile time and names the file in the runtime directory for
 * the user's saved proxy settings. Windows builds get a backend made from the runner and a WinINet
 * notification callback; other builds get the Linux one, which also takes the saved-state path,
 * the desktop and our inbounds.
 */
#include "platform/system_proxy_backend.h"

#include "platform/app_paths.h"
#include "platform/command_runner.h"
#include "platform/windows/windows_system_proxy.h"
#ifndef Q_OS_WIN
#include "platform/linux/linux_system_proxy.h"
#endif

#include <QDir>

namespace pelq {

QString savedSystemProxyPath(const AppPaths &paths)
{
    return QDir(runtimeDir(paths)).filePath(QStringLiteral("saved-system-proxy.json"));
}

std::shared_ptr<SystemProxyBackend> createSystemProxyBackend(std::shared_ptr<CommandRunner> runner,
                                                             QString savedStatePath, QString desktop,
                                                             QList<LocalProxy> ours)
{
#ifdef Q_OS_WIN
    Q_UNUSED(savedStatePath);
    Q_UNUSED(desktop);
    Q_UNUSED(ours);
    return std::make_shared<WindowsSystemProxy>(std::move(runner), notifyWinInetSettingsChanged);
#else
    return std::make_shared<LinuxSystemProxy>(std::move(runner), std::move(savedStatePath),
                                              LinuxSystemProxy::desktopsFor(desktop), std::move(ours));
#endif
}

}  // namespace pelq
