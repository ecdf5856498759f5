#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace pelq {

struct CommandResult {
    int exitCode = 0;
    bool crashed = false;
    QByteArray standardOutput;
};

// Runs a program to completion. Programs are always started directly with an argument list,
// never through a shell, so no argument is ever interpreted.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Raises AppError "ProcessException" when the program cannot be started or does not end in
    // time; a program that runs and fails comes back with its exit code.
    virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments) = 0;
};

}  // namespace pelq
