#include "platform/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelq {
namespace {

// 0 when the descriptor's data reached the disk, else the errno.
int syncToDisk(int handle)
{
#ifdef Q_OS_WIN
    return _commit(handle) == 0 ? 0 : errno;
#else
    return ::fsync(handle) == 0 ? 0 : errno;
#endif
}

// The new name must survive a power cut too; a folder that cannot be synced still holds the
// renamed file, so this is best effort.
void syncFolder(const QString &path)
{
#ifndef Q_OS_WIN
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int handle = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
#else
    Q_UNUSED(path);
#endif
}

bool isNoSpace(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

}  // namespace

FileWriteError::FileWriteError(const QString &path, const QString &reason, bool noSpace)
    : AppError(QStringLiteral("FileSystemException"),
               QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason)),
      m_noSpace(noSpace)
{
}

AtomicFileWriter::AtomicFileWriter(const QString &path, const AtomicWriteOptions &options)
    : m_path(path),
      m_options(options),
      m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        failFromFile();
    if (m_options.permissions && !m_file.setPermissions(*m_options.permissions))
        failFromFile();
}

void AtomicFileWriter::write(const QByteArray &bytes)
{
    if (m_file.write(bytes) != bytes.size())
        failFromFile();
    m_written += bytes.size();
}

void AtomicFileWriter::commit()
{
    // Small writes sit in the buffer until here: this is where a full disk shows.
    if (!m_file.flush())
        failFromFile();
    const qint64 onDisk = m_file.size();
    if (onDisk != m_written)
        fail(QStringLiteral("%1 bytes written, %2 on disk").arg(m_written).arg(onDisk), false);
    if (const int error = syncToDisk(m_file.handle()); error != 0)
        fail(QString::fromLocal8Bit(std::strerror(error)), isNoSpace(error));

    // Copied, not moved: the old file stays in place until the new one replaces it (a crash
    // in between leaves both), and a link's target is what gets kept, not the link.
    bool keptAside = false;
    if (m_options.keepOldAs && QFile::exists(m_path)) {
        if (!QFile::copy(m_path, *m_options.keepOldAs))
            fail(
                QStringLiteral("the old file cannot be kept as %1").arg(QDir::toNativeSeparators(*m_options.keepOldAs)),
                false);
        keptAside = true;
    }
    if (!m_file.commit()) {
        const QString reason = m_file.errorString();
        if (keptAside)
            QFile::remove(*m_options.keepOldAs);
        throw FileWriteError(m_path, reason, false);
    }
    syncFolder(m_path);
}

FileChangeLock::FileChangeLock(const QString &path, std::chrono::milliseconds limit)
    : m_lock(path + QStringLiteral(".lock"))
{
    // A lock file the folder will not take (a full disk, no write access) means the write
    // itself fails too, and says why better: it goes on without the lock.
    if (!m_lock.tryLock(limit) && m_lock.error() == QLockFile::LockFailedError)
        throw FileWriteError(path, QStringLiteral("another process kept it busy"), false);
}

void AtomicFileWriter::failFromFile()
{
    fail(m_file.errorString(), m_file.error() == QFileDevice::ResourceError);
}

void AtomicFileWriter::fail(const QString &reason, bool noSpace)
{
    // The temporary file goes when this writer does; the old file was never touched.
    m_file.cancelWriting();
    throw FileWriteError(m_path, reason, noSpace);
}

void writeFileAtomically(const QString &path, const QByteArray &bytes, const AtomicWriteOptions &options)
{
    AtomicFileWriter writer(path, options);
    writer.write(bytes);
    writer.commit();
}

QString damagedCopyPath(const QString &path)
{
    const QString stamped =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    // A second damage within the same second must not take the place of the first copy.
    QString candidate = stamped;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = stamped + u'-' + QString::number(n);
    return candidate;
}

}  // namespace pelq
