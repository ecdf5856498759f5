/*
 * Forwards the launch-at-login switch to the platform backend and lets its errors reach the
 * caller.
 */
#include "data/system/startup_service.h"

#include "core/utils/app_error.h"

namespace pelq {

StartupService::StartupService(std::shared_ptr<LaunchAtLogin> backend) : m_backend(std::move(backend))
{
}

QCoro::Task<> StartupService::setEnabled(bool enabled)
{
    if (!m_backend)
        throw AppError(QStringLiteral("UnsupportedError"), QStringLiteral("launch at login is not available"));
    // The local copy keeps the backend alive if this service is destroyed during the await.
    auto backend = m_backend;
    co_await backend->setEnabled(enabled);
}

}  // namespace pelq
