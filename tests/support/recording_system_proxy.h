#pragma once

#include "platform/system_proxy_backend.h"

#include <QString>
#include <QStringList>

namespace pelq::test {

// The system proxy as the program switches it: "enable PORT" and "disable", in order. Each
// switch-on reports result.
class RecordingSystemProxy final : public SystemProxyBackend {
public:
    QCoro::Task<SystemProxyResult> enable(const LocalProxy &proxy) override
    {
        operations.append(QStringLiteral("enable %1").arg(proxy.port));
        co_return result;
    }
    QCoro::Task<> disable() override
    {
        operations.append(QStringLiteral("disable"));
        co_return;
    }

    QStringList operations;
    SystemProxyResult result{true, {}};
};

}  // namespace pelq::test
