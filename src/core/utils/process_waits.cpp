/*
 * Waits for a process to start or end, as coroutines resumed by a local timer. Each answers from
 * the current state if it can; otherwise a signal sets a flag and restarts the timer at zero, so
 * resumption comes from the event loop. The timer is also the connections' context, which ends
 * them with the wait.
 */
#include "core/utils/process_waits.h"

#include <QCoroTimer>
#include <QTimer>

namespace pelq {

QCoro::Task<bool> waitForStarted(QProcess *process, std::chrono::milliseconds timeout)
{
    if (process->state() != QProcess::Starting)
        co_return process->state() == QProcess::Running;
    QTimer wake;
    wake.setSingleShot(true);
    bool started = false;
    QObject::connect(process, &QProcess::started, &wake, [&] {
        started = true;
        wake.start(0);
    });
    QObject::connect(process, &QProcess::errorOccurred, &wake, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            wake.start(0);
    });
    wake.start(timeout);
    // From here on only the local flag is read, so the process may be deleted during the wait.
    co_await qCoro(wake).waitForTimeout();
    co_return started;
}

QCoro::Task<bool> waitForExit(QProcess *process, std::chrono::milliseconds timeout)
{
    if (process->state() == QProcess::NotRunning)
        co_return true;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);  // a coarse timer may end a 3 s grace 150 ms early
    bool exited = false;
    QObject::connect(process, &QProcess::finished, &wake, [&] {
        exited = true;
        wake.start(0);
    });
    wake.start(timeout);
    co_await qCoro(wake).waitForTimeout();
    co_return exited;
}

}  // namespace pelq
