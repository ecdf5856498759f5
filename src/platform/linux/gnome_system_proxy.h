#pragma once

#include "platform/command_runner.h"
#include "platform/system_proxy_backend.h"

#include <memory>

namespace pelq {

// The user's GNOME proxy settings, written with "gsettings". Where gsettings or the proxy
// schema is missing, nothing is done.
class GnomeSystemProxy final : public SystemProxyBackend {
public:
    // The core's SOCKS inbound; every other port is its HTTP inbound.
    static constexpr int kSocksPort = 10808;

    explicit GnomeSystemProxy(std::shared_ptr<CommandRunner> runner);

    QCoro::Task<> enable(int port) override;
    QCoro::Task<> disable() override;
    void disableNow(std::chrono::milliseconds limit) override;

    // The arguments of each "gsettings" run, in order, after the probe.
    static QStringList probeCommand();
    static QList<QStringList> enableCommands(int port);
    static QList<QStringList> disableCommands();

private:
    // The probe: gsettings runs and knows the proxy schema.
    QCoro::Task<bool> available();
    QCoro::Task<> run(QStringList arguments);

    std::shared_ptr<CommandRunner> m_runner;
};

}  // namespace pelq
