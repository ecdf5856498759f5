#pragma once

#include "platform/local_proxy.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

namespace pelq {

// What a switch-on achieved. Applied only when the desktop's own settings were written and
// read back holding our proxy; otherwise programs may still go out directly and the user has
// to point them at the local inbound by hand.
struct SystemProxyResult {
    bool applied = false;
    // Why not, in a line for the log and pelqctl ("unknown desktop", "kwriteconfig5 missing", …).
    QString detail;

    bool operator==(const SystemProxyResult &) const = default;
};

// Points the current user's system proxy at the core's local inbound, and gives the user's own
// settings back. Implementations may raise; the service above swallows it.
class SystemProxyBackend {
public:
    virtual ~SystemProxyBackend() = default;
    virtual QCoro::Task<SystemProxyResult> enable(const LocalProxy &proxy) = 0;
    virtual QCoro::Task<> disable() = 0;
    // For an exit that cannot wait for the event loop any more: disable synchronously, giving
    // up after limit. Safe to call from any thread.
    virtual void disableNow(std::chrono::milliseconds limit) { (void)limit; }
};

// Where no system proxy can be set: nothing happens, and nothing is claimed.
class NoSystemProxy final : public SystemProxyBackend {
public:
    QCoro::Task<SystemProxyResult> enable(const LocalProxy &) override
    {
        co_return SystemProxyResult{false, QStringLiteral("no system proxy backend")};
    }
    QCoro::Task<> disable() override { co_return; }
};

class AppPaths;
class CommandRunner;

// Where the user's own proxy settings wait while ours are on: beside the core's runtime files.
QString savedSystemProxyPath(const AppPaths &paths);

// The backend of the platform the program was built for, running its commands with runner.
// savedStatePath is where the user's own settings wait while ours are on; desktop is the
// value of XDG_CURRENT_DESKTOP (unused on Windows); ours are the inbounds a switch-on may
// point at, recognised as ours after a crash.
std::shared_ptr<SystemProxyBackend> createSystemProxyBackend(std::shared_ptr<CommandRunner> runner,
                                                             QString savedStatePath, QString desktop,
                                                             QList<LocalProxy> ours);

}  // namespace pelq
