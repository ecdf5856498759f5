#include "platform/system_proxy_backend.h"

#include "platform/command_runner.h"
#include "platform/windows/windows_system_proxy.h"
#ifndef Q_OS_WIN
#include "platform/linux/gnome_system_proxy.h"
#endif

namespace pelq {

std::shared_ptr<SystemProxyBackend> createSystemProxyBackend(std::shared_ptr<CommandRunner> runner)
{
#ifdef Q_OS_WIN
    return std::make_shared<WindowsSystemProxy>(std::move(runner), notifyWinInetSettingsChanged);
#else
    return std::make_shared<GnomeSystemProxy>(std::move(runner));
#endif
}

}  // namespace pelq
