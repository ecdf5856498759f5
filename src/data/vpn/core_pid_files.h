#pragma once

#include "domain/models/vpn_engine_type.h"

#include <QString>
#include <optional>

namespace pelq {

class ProcessKiller;

// The process-id files of the cores the program runs, in its runtime folder: what lets the
// next start, or the exit watchdog, stop a core a run left behind.

// "xrayCore.pid", "singBox.pid".
QString corePidFileName(VpnEngineType type);
// Records the core's id; a failure is logged, not raised (the core runs all the same).
void recordCorePid(const QString &workDir, VpnEngineType type, std::optional<qint64> pid);
// Kills the cores that the process-id files in workDir record, where the id still belongs to
// our copy of the core (an id may have been reused by another program since), except spare;
// removes the files. Safe on any thread: the exit watchdog calls it too.
void killRecordedCores(const QString &workDir, ProcessKiller *processes, std::optional<qint64> spare = std::nullopt);

}  // namespace pelq
