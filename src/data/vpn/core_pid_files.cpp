/*
 * Leaves the pid of each started core in the runtime folder and, in a later sweep, kills the cores
 * those files still name. The sweep asks the process killer which executable owns a recorded pid
 * and acts only when it is the core in that same folder. Writer and sweep build the file name
 * through one function, so they cannot drift apart.
 */
#include "data/vpn/core_pid_files.h"

#include "build_config.h"
#include "data/vpn/vpn_logging.h"
#include "platform/atomic_file.h"
#include "platform/process_killer.h"

#include <QDir>
#include <QFile>

namespace pelq {

QString corePidFileName(VpnEngineType type)
{
    return vpnEngineTypeName(type) + QStringLiteral(".pid");
}

void recordCorePid(const QString &workDir, VpnEngineType type, std::optional<qint64> pid)
{
    // An engine whose process has already ended has no id; nothing is written then.
    if (!pid)
        return;
    try {
        writeFileAtomically(QDir(workDir).filePath(corePidFileName(type)), QByteArray::number(*pid));
    } catch (const FileWriteError &error) {
        qCWarning(lcVpn).noquote() << "cannot record the core's pid:" << error.displayText();
    }
}

void killRecordedCores(const QString &workDir, ProcessKiller *processes, std::optional<qint64> spare)
{
    const QDir dir(workDir);
    const QString corePath = dir.filePath(build::coreFileName());
    for (const VpnEngineType type : {VpnEngineType::xrayCore, VpnEngineType::singBox}) {
        const QString path = dir.filePath(corePidFileName(type));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // An empty or garbled file leaves ok false and nothing is killed. An empty spare equals no
        // pid.
        bool ok = false;
        const qint64 pid = QString::fromUtf8(file.read(64)).trimmed().toLongLong(&ok);
        file.close();
        // The id may have been reused by another program since: only our core is killed.
        if (ok && pid > 0 && pid != spare && processes) {
            const std::optional<QString> executable = processes->executablePath(pid);
            if (executable && sameExecutable(*executable, corePath)) {
                qCInfo(lcVpn) << "killing a core left by an earlier run, pid" << pid;
                processes->kill(pid);
            } else if (executable) {
                qCInfo(lcVpn) << "recorded pid" << pid << "is another program now; left alone";
            }
        }
        QFile::remove(path);
    }
}

}  // namespace pelq
