/*
 * Gives one process at a time a lock tied to a file and writes into that file who has it. On Unix
 * the lock is an flock on the text file itself; elsewhere a QLockFile beside it, with ".owner"
 * added to the name, carries the lock. tryAcquire locks first and writes the holder and pid after,
 * release empties the text before it unlocks, and owner reads the text without asking for the
 * lock. A handle exists exactly while this object holds the lock.
 */
#include "platform/connection_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace pelq {
namespace {

const QString kFileName = QStringLiteral("pelq-connection.lock");

QString holderName(ConnectionLock::Holder holder)
{
    return holder == ConnectionLock::Holder::pelqctl ? QStringLiteral("pelqctl") : QStringLiteral("program");
}

}  // namespace

#ifdef Q_OS_UNIX
struct ConnectionLock::Handle {
    int fd = -1;
};
#else
struct ConnectionLock::Handle {
    std::unique_ptr<QLockFile> file;
};
#endif

QString ConnectionLock::defaultPath()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        // Per user, since the temporary directory is shared.
        dir = QDir(QDir::tempPath())
                  .filePath(QStringLiteral("pelq-") + qEnvironmentVariable("USER", QStringLiteral("user")));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QDir(dir).filePath(kFileName);
}

ConnectionLock::ConnectionLock(QString path) : m_path(std::move(path))
{
}

ConnectionLock::~ConnectionLock()
{
    release();
}

bool ConnectionLock::held() const
{
    return m_handle != nullptr;
}

#ifdef Q_OS_UNIX
bool ConnectionLock::tryAcquire(Holder holder)
{
    // A second open would get its own file description, and its flock would conflict with the one
    // already held here.
    if (m_handle)
        return true;
    // Close-on-exec: a core started by the holder must not keep the lock after the holder died.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Does not wait when another holder has the lock. The open above leaves the content alone,
    // because until this succeeds the text belongs to that holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const QByteArray text =
        holderName(holder).toUtf8() + ' ' + QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Clears what a crashed holder left: "program 99" written over "pelqctl 12345" would keep the
    // old tail. The lock counts even when the text cannot be written.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
    }
    m_handle = std::make_unique<Handle>();
    m_handle->fd = fd;
    return true;
}

void ConnectionLock::release()
{
    if (!m_handle)
        return;
    // Emptied first, so nobody reads a released owner; the file stays for the next holder.
    [[maybe_unused]] const int truncated = ::ftruncate(m_handle->fd, 0);
    ::close(m_handle->fd);
    m_handle.reset();
}
#else
bool ConnectionLock::tryAcquire(Holder holder)
{
    if (m_handle)
        return true;
    auto file = std::make_unique<QLockFile>(m_path + QStringLiteral(".owner"));
    // Zero turns off expiry by age, which would otherwise let a long-held lock pass for a stale
    // one.
    file->setStaleLockTime(0);
    if (!file->tryLock())
        return false;
    QFile text(m_path);
    if (text.open(QIODevice::WriteOnly | QIODevice::Truncate))
        text.write(holderName(holder).toUtf8() + ' ' + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    m_handle = std::make_unique<Handle>();
    m_handle->file = std::move(file);
    return true;
}

void ConnectionLock::release()
{
    if (!m_handle)
        return;
    QFile(m_path).resize(0);
    m_handle.reset();
}
#endif

std::optional<ConnectionLock::Owner> ConnectionLock::owner() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pelqctl 4242" gives two parts; a file emptied by release gives one empty part, hence no
    // owner.
    const QList<QByteArray> parts = file.read(128).trimmed().split(' ');
    if (parts.size() != 2)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    Owner owner;
    owner.pid = pid;
    owner.holder = parts[0] == "pelqctl" ? Holder::pelqctl : Holder::program;
    return owner;
}

}  // namespace pelq
