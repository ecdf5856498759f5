/*
 * Finds a process's executable through its /proc link, ends a process by signal, and compares two
 * paths by the file they resolve to.
 */
#include "platform/process_killer.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>

namespace pelq {

std::optional<QString> SystemProcessKiller::executablePath(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (target.isEmpty())
        return std::nullopt;
    // The kernel marks an executable that was replaced or removed since the start.
    const QLatin1String deleted(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

bool SystemProcessKiller::kill(qint64 pid)
{
    // To kill(2), 0 means the caller's own process group and -1 every process it may signal, so
    // neither gets through.
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

bool sameExecutable(const QString &a, const QString &b)
{
    const QString left = QFileInfo(a).canonicalFilePath();
    // Paths that do not exist both resolve to an empty string, and must not count as equal.
    return !left.isEmpty() && left == QFileInfo(b).canonicalFilePath();
}

}  // namespace pelq
