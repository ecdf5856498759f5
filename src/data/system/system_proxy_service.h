#pragma once

#include "core/utils/async_primitives.h"
#include "platform/system_proxy_backend.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

namespace pelq {

// Switches the user's system proxy to the core's local inbound and gives the user's own back.
// Never raises: a platform that refuses leaves the proxy as it was, and enable says so. Operations run one at a time in
// the order they were asked for, so a disable that arrives while an enable is still writing cannot end with the proxy
// left on.
class SystemProxyService : public QObject {
    Q_OBJECT
public:
    explicit SystemProxyService(std::shared_ptr<SystemProxyBackend> backend, QObject *parent = nullptr);

    QCoro::Task<SystemProxyResult> enable(LocalProxy proxy);
    QCoro::Task<> disable();

private:
    std::shared_ptr<SystemProxyBackend> m_backend;
    AsyncMutex m_turns;  // one operation at a time
};

}  // namespace pelq
