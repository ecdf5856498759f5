/*
 * Runs external programs under a time limit in three ways: a coroutine that awaits the process, a
 * runner with the same interface that blocks until it is done, and a plain function for a list of
 * commands whose output is dropped. Starting and finishing draw on one deadline, and a started
 * process that outlasts it is killed. The two runners throw on a failed start or a timeout but
 * hand a crash or nonzero exit code back in the result.
 */
#include "platform/process_command_runner.h"

#include "core/utils/app_error.h"
#include "core/utils/process_waits.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>

namespace pelq {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

}  // namespace

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList arguments)
{
    // Every call gets the full m_timeout, whereas the calls of one BlockingCommandRunner share a
    // single deadline.
    const QDeadlineTimer deadline(m_timeout);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!co_await waitForStarted(&process, remaining(deadline)))
        throw AppError(QStringLiteral("ProcessException"), process.errorString());
    if (!co_await waitForExit(&process, remaining(deadline))) {
        process.kill();
        // Destroying a QProcess that still runs blocks the thread, so the killed process first
        // gets up to a second to end.
        co_await waitForExit(&process, 1s);
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("%1 did not finish in time").arg(program));
    }
    co_return CommandResult{process.exitCode(), process.exitStatus() == QProcess::CrashExit,
                            process.readAllStandardOutput()};
}

BlockingCommandRunner::BlockingCommandRunner(std::chrono::milliseconds limit) : m_deadline(limit)
{
}

// Without a co_await in the body the task is already finished when it is returned. disableNow
// relies on that, so an await added here would break it.
QCoro::Task<CommandResult> BlockingCommandRunner::run(QString program, QStringList arguments)
{
    const QDeadlineTimer deadline = m_deadline;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    // A spent deadline gives 0, raised here to a wait of 1 ms. The floor also keeps out -1, which
    // QProcess takes as no limit.
    if (!process.waitForStarted(int(std::max<qint64>(1, deadline.remainingTime()))))
        throw AppError(QStringLiteral("ProcessException"), process.errorString());
    if (!process.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
        process.kill();
        process.waitForFinished(100);
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("%1 did not finish in time").arg(program));
    }
    co_return CommandResult{process.exitCode(), process.exitStatus() == QProcess::CrashExit,
                            process.readAllStandardOutput()};
}

void runCommandsBlocking(const QString &program, const QList<QStringList> &commands, std::chrono::milliseconds limit)
{
    // Shared by the whole list: of 500 ms, a first command that takes 400 leaves 100 for the rest.
    const QDeadlineTimer deadline(limit);
    for (const QStringList &arguments : commands) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QIODevice::NotOpen);
        // A failed start or a timeout drops the remaining commands too, without a report; a
        // nonzero exit code is not looked at, and the next command runs.
        if (!process.waitForStarted(int(std::max<qint64>(1, deadline.remainingTime()))))
            return;
        if (!process.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
            process.kill();
            process.waitForFinished(100);
            return;
        }
    }
}

}  // namespace pelq
