#pragma once

#include "platform/command_runner.h"

#include <QDeadlineTimer>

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

// Runs each program to its end before run returns, without an event loop, every run within one
// deadline set at construction: its tasks are complete when run returns. For last-moment work
// at exit, on any thread.
class BlockingCommandRunner final : public CommandRunner {
public:
    explicit BlockingCommandRunner(std::chrono::milliseconds limit);
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override;

private:
    QDeadlineTimer m_deadline;
};

// Runs each command in turn without an event loop, all of them within limit together; one
// that overruns is killed and the rest are skipped. For last-moment work at exit.
void runCommandsBlocking(const QString &program, const QList<QStringList> &commands, std::chrono::milliseconds limit);

}  // namespace pelq
