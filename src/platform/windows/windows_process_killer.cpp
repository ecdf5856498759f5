/*
 * Finds the executable of a process, ends a process and compares executable paths, using the Win32
 * API. Each process call opens a handle with just the access it needs and closes it before
 * returning.
 */
#include "platform/process_killer.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace pelq {

std::optional<QString> SystemProcessKiller::executablePath(qint64 pid) const
{
    // Checked before the cast to DWORD, which would turn -1 into 4294967295.
    if (pid <= 0)
        return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return std::nullopt;
    wchar_t buffer[32768];
    // Passed in as the buffer's capacity, and set by the query to the path's length without the
    // terminator.
    DWORD size = DWORD(std::size(buffer));
    const bool ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    if (!ok)
        return std::nullopt;
    return QString::fromWCharArray(buffer, int(size));
}

bool SystemProcessKiller::kill(qint64 pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool ok = TerminateProcess(process, 1);
    CloseHandle(process);
    return ok;
}

bool sameExecutable(const QString &a, const QString &b)
{
    // The canonical path is empty for a file that does not exist, so two missing files do not
    // count as the same.
    const QString left = QFileInfo(a).canonicalFilePath();
    return !left.isEmpty() && left.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

}  // namespace pelq
