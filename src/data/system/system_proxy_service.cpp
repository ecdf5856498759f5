#include "data/system/system_proxy_service.h"

#include "core/utils/app_error.h"
#include "data/vpn/vpn_logging.h"

namespace pelq {

SystemProxyService::SystemProxyService(std::shared_ptr<SystemProxyBackend> backend, QObject *parent)
    : QObject(parent),
      m_backend(backend ? std::move(backend) : std::make_shared<NoSystemProxy>())
{
}

QCoro::Task<> SystemProxyService::enable(int port)
{
    // The backend and the lock's state are shared, so both outlive this service if needed.
    std::shared_ptr<SystemProxyBackend> backend = m_backend;
    auto turn = co_await m_turns.lock();
    try {
        co_await backend->enable(port);
    } catch (const std::exception &) {
        qCWarning(lcVpn) << "system proxy:" << displayTextOf(std::current_exception());
    }
}

QCoro::Task<> SystemProxyService::disable()
{
    std::shared_ptr<SystemProxyBackend> backend = m_backend;
    auto turn = co_await m_turns.lock();
    try {
        co_await backend->disable();
    } catch (const std::exception &) {
        qCWarning(lcVpn) << "system proxy:" << displayTextOf(std::current_exception());
    }
}

}  // namespace pelq
