#pragma once

#include <QString>
#include <optional>

namespace pelq {

// Looks at and force-kills processes by id.
class ProcessKiller {
public:
    virtual ~ProcessKiller() = default;
    // The full path of the executable the process runs; nothing when there is no such process
    // or it cannot be looked at.
    virtual std::optional<QString> executablePath(qint64 pid) const = 0;
    // The kill signal (or its platform equivalent). False when it could not be sent.
    virtual bool kill(qint64 pid) = 0;
};

// The backend of the platform the program was built for.
class SystemProcessKiller final : public ProcessKiller {
public:
    std::optional<QString> executablePath(qint64 pid) const override;
    bool kill(qint64 pid) override;
};

// True when two paths name the same executable file (case-blind on Windows).
bool sameExecutable(const QString &a, const QString &b);

}  // namespace pelq
