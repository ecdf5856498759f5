#pragma once

#include <QCoroTask>

namespace pelq {

// Adds the program to, or removes it from, the programs started when the user logs in.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    // Raises when the platform's mechanism cannot be used at all.
    virtual QCoro::Task<> setEnabled(bool enabled) = 0;
};

}  // namespace pelq
