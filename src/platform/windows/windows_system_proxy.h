#pragma once

#include "platform/command_runner.h"
#include "platform/launch_at_login.h"
#include "platform/system_proxy_backend.h"

#include <functional>
#include <memory>

namespace pelq {

// The Windows Internet settings written with the registry tool "reg", then WinINet told that
// they changed. Compiled on every platform so that its command lines are tested everywhere;
// only the WinINet call is Windows code.
class WindowsSystemProxy final : public SystemProxyBackend {
public:
    static constexpr const char *kInternetSettingsKey =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

    WindowsSystemProxy(std::shared_ptr<CommandRunner> runner, std::function<void()> notifyWinInet);

    // Applied when every write ran and succeeded; the registry is not read back.
    QCoro::Task<SystemProxyResult> enable(const LocalProxy &proxy) override;
    QCoro::Task<> disable() override;
    void disableNow(std::chrono::milliseconds limit) override;

    // The arguments of each "reg" run, in order.
    static QList<QStringList> enableCommands(int port);
    static QList<QStringList> disableCommands();

private:
    // Runs "reg": whether it ran and succeeded. A failure to start it or to wait for it is
    // logged, not raised.
    QCoro::Task<bool> reg(QStringList arguments);
    void notifyWinInet();

    std::shared_ptr<CommandRunner> m_runner;
    std::function<void()> m_notifyWinInet;
};

// The "PELQ VPN" value of the current user's Run key, holding the executable's path.
class WindowsLaunchAtLogin final : public LaunchAtLogin {
public:
    static constexpr const char *kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const char *kValueName = "PELQ VPN";

    WindowsLaunchAtLogin(std::shared_ptr<CommandRunner> runner, QString executablePath);
    QCoro::Task<> setEnabled(bool enabled) override;

    // The arguments of the "reg" run; the path goes in as it is, without added quotes.
    static QStringList command(bool enabled, const QString &executablePath);

private:
    std::shared_ptr<CommandRunner> m_runner;
    QString m_executablePath;
};

// InternetSetOptionW with INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH.
// Does nothing where WinINet does not exist.
void notifyWinInetSettingsChanged();

}  // namespace pelq
