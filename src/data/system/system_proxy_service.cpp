/*
 * Passes each request to the platform backend while holding m_turns, and turns a std::exception
 * into a log line, plus an unapplied result for enable. Both operations copy the backend pointer
 * before their first await.
 */
#include "data/system/system_proxy_service.h"

#include "core/utils/app_error.h"
#include "data/vpn/vpn_logging.h"

namespace pelq {

// A null backend is replaced by NoSystemProxy, so the operations can call m_backend without
// checking it.
SystemProxyService::SystemProxyService(std::shared_ptr<SystemProxyBackend> backend, QObject *parent)
    : QObject(parent),
      m_backend(backend ? std::move(backend) : std::make_shared<NoSystemProxy>())
{
}

QCoro::Task<SystemProxyResult> SystemProxyService::enable(LocalProxy proxy)
{
    // The backend and the lock's state are shared, so both outlive this service if needed.
    std::shared_ptr<SystemProxyBackend> backend = m_backend;
    // The guard lives until the coroutine ends, so the next operation starts only after this one's
    // backend call has finished or failed.
    auto turn = co_await m_turns.lock();
    try {
        SystemProxyResult result = co_await backend->enable(proxy);
        if (!result.applied)
            qCWarning(lcVpn).noquote() << "system proxy not applied:" << result.detail;
        co_return result;
    } catch (const std::exception &) {
        const QString text = displayTextOf(std::current_exception());
        qCWarning(lcVpn).noquote() << "system proxy:" << text;
        co_return SystemProxyResult{false, text};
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
