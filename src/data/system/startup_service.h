#pragma once

#include "platform/launch_at_login.h"

#include <QCoroTask>
#include <memory>

namespace pelq {

// Launch at login, for the settings screen's switch.
class StartupService {
public:
    explicit StartupService(std::shared_ptr<LaunchAtLogin> backend);

    // Raises when the platform's mechanism cannot be used at all (or is missing); the switch
    // saves the setting only after this returned.
    QCoro::Task<> setEnabled(bool enabled);

private:
    std::shared_ptr<LaunchAtLogin> m_backend;
};

}  // namespace pelq
