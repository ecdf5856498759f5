#include "data/system/system_proxy_service.h"

#include "core/utils/app_error.h"
#include "data/vpn/vpn_logging.h"

#include <QCoroSignal>
#include <QPointer>

namespace pelq {

SystemProxyService::SystemProxyService(std::shared_ptr<SystemProxyBackend> backend, QObject *parent)
    : QObject(parent), m_backend(backend ? std::move(backend) : std::make_shared<NoSystemProxy>())
{
}

QCoro::Task<> SystemProxyService::enable(int port)
{
    QPointer<SystemProxyService> self(this);
    std::shared_ptr<SystemProxyBackend> backend = m_backend;
    co_await acquire();
    if (!self)
        co_return;
    try {
        co_await backend->enable(port);
    } catch (const std::exception &) {
        qCWarning(lcVpn) << "system proxy:" << displayTextOf(std::current_exception());
    }
    if (self)
        release();
}

QCoro::Task<> SystemProxyService::disable()
{
    QPointer<SystemProxyService> self(this);
    std::shared_ptr<SystemProxyBackend> backend = m_backend;
    co_await acquire();
    if (!self)
        co_return;
    try {
        co_await backend->disable();
    } catch (const std::exception &) {
        qCWarning(lcVpn) << "system proxy:" << displayTextOf(std::current_exception());
    }
    if (self)
        release();
}

QCoro::Task<> SystemProxyService::acquire()
{
    QPointer<SystemProxyService> self(this);
    while (m_busy) {
        co_await qCoro(this, &SystemProxyService::released);
        if (!self)
            co_return;
    }
    m_busy = true;
}

void SystemProxyService::release()
{
    m_busy = false;
    emit released();
}

}  // namespace pelq
