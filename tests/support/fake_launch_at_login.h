#pragma once

#include "core/utils/app_error.h"
#include "core/utils/async_primitives.h"
#include "platform/launch_at_login.h"

#include <QList>

#include <functional>
#include <memory>

namespace pelq::test {

// Launch at login that records its calls; it can refuse, or hold each call until released.
class FakeLaunchAtLogin final : public LaunchAtLogin {
public:
    QList<bool> calls;
    bool fail = false;
    std::shared_ptr<AsyncEvent> hold;
    // Runs at each call, before it finishes (for example to look at the store meanwhile).
    std::function<void(bool)> onCall;

    static inline const QString kFailure = QStringLiteral("cannot write /read-only/autostart/pelq-vpn.desktop");

    QCoro::Task<> setEnabled(bool enabled) override
    {
        calls.append(enabled);
        if (onCall)
            onCall(enabled);
        if (const std::shared_ptr<AsyncEvent> gate = hold)
            co_await gate->wait();
        if (fail)
            throw AppError(QStringLiteral("FileSystemException"), kFailure);
    }
};

}  // namespace pelq::test
