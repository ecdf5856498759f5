#pragma once

#include "platform/command_runner.h"

#include <chrono>

namespace pelq {

// CommandRunner over QProcess.
class ProcessCommandRunner final : public CommandRunner {
public:
    explicit ProcessCommandRunner(std::chrono::milliseconds timeout = std::chrono::seconds(30)) : m_timeout(timeout) {}
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override;

private:
    std::chrono::milliseconds m_timeout;
};

}  // namespace pelq
