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
        co_await waitForExit(&process, 1s);
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("%1 did not finish in time").arg(program));
    }
    co_return CommandResult{process.exitCode(), process.exitStatus() == QProcess::CrashExit,
                            process.readAllStandardOutput()};
}

}  // namespace pelq
