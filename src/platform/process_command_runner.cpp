#include "platform/process_command_runner.h"

#include "core/utils/app_error.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>

namespace pelq {
namespace {

using namespace std::chrono_literals;

// Waits on a timer of its own that the process's signals cut short: QCoro 0.8's process waits
// never return for a program that fails to start.
QCoro::Task<bool> waitFor(QProcess *process, bool untilFinished, std::chrono::milliseconds timeout)
{
    if (!untilFinished && process->state() != QProcess::Starting)
        co_return process->state() == QProcess::Running;
    if (untilFinished && process->state() == QProcess::NotRunning)
        co_return true;
    QTimer wake;
    wake.setSingleShot(true);
    bool reached = false;
    if (untilFinished) {
        QObject::connect(process, &QProcess::finished, &wake, [&] {
            reached = true;
            wake.start(0);
        });
    } else {
        QObject::connect(process, &QProcess::started, &wake, [&] {
            reached = true;
            wake.start(0);
        });
        QObject::connect(process, &QProcess::errorOccurred, &wake, [&](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                wake.start(0);
        });
    }
    wake.start(timeout);
    co_await qCoro(wake).waitForTimeout();
    co_return reached;
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

}  // namespace

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList arguments)
{
    const QDeadlineTimer deadline(m_timeout);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!co_await waitFor(&process, false, remaining(deadline)))
        throw AppError(QStringLiteral("ProcessException"), process.errorString());
    if (!co_await waitFor(&process, true, remaining(deadline))) {
        process.kill();
        co_await waitFor(&process, true, 1s);
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("%1 did not finish in time").arg(program));
    }
    co_return CommandResult{process.exitCode(), process.exitStatus() == QProcess::CrashExit,
                            process.readAllStandardOutput()};
}

}  // namespace pelq
