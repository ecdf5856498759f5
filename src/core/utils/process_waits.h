#pragma once

#include <QCoroTask>
#include <QProcess>

#include <chrono>

namespace pelq {

// Process waits that end on a timer of their own, cut short by the process's signals.
// QCoro 0.8's own process waits end through the process object and are lost when it goes
// away first (a deleteLater, a program that fails to start); a timer owned by the wait
// always fires.

// True when the process is running within the time limit; false at once when it failed to start.
QCoro::Task<bool> waitForStarted(QProcess *process, std::chrono::milliseconds timeout);
// True when the process ended within the time limit.
QCoro::Task<bool> waitForExit(QProcess *process, std::chrono::milliseconds timeout);

}  // namespace pelq
