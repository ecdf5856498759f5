#pragma once

#include <QCoroTask>

#include <memory>

namespace pelq {

// Points the current user's system proxy at the core's local inbound, and switches it off.
// Best effort: implementations may raise; the service above swallows it.
class SystemProxyBackend {
public:
    virtual ~SystemProxyBackend() = default;
    virtual QCoro::Task<> enable(int port) = 0;
    virtual QCoro::Task<> disable() = 0;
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
