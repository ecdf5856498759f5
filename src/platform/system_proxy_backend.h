#pragma once

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace pelq {

// Points the current user's system proxy at the core's local inbound, and switches it off.
// Best effort: implementations may raise; the service above swallows it.
class SystemProxyBackend {
public:
    virtual ~SystemProxyBackend() = default;
    virtual QCoro::Task<> enable(int port) = 0;
    virtual QCoro::Task<> disable() = 0;
    // For an exit that cannot wait for the event loop any more: switches the proxy off
    // synchronously and gives up after limit. Safe to call from any thread.
    virtual void disableNow(std::chrono::milliseconds limit) { (void)limit; }
};

// Where no system proxy can be set: nothing happens.
class NoSystemProxy final : public SystemProxyBackend {
public:
    QCoro::Task<> enable(int) override { co_return; }
    QCoro::Task<> disable() override { co_return; }
};

}  // namespace pelq

namespace pelq {

class CommandRunner;

// The backend of the platform the program was built for, running its commands with runner.
std::shared_ptr<SystemProxyBackend> createSystemProxyBackend(std::shared_ptr<CommandRunner> runner);

}  // namespace pelq
