#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pelq::test {

// A tmpfs of a few kB mounted at a folder of the test, in a mount namespace of the test
// process's own: nothing outlives the process, and the programs it starts (pelqctl) see the
// same mount. Needs root; when the system refuses, mounted() is false and refusal() says why.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString &folder, int kiloBytes = 64) : m_folder(folder)
    {
        if (!QDir().mkpath(folder)) {
            m_refusal = QStringLiteral("cannot create ") + folder;
            return;
        }
        static const bool ownNamespace = [] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        if (!ownNamespace) {
            m_refusal =
                QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kiloBytes) + "k,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) {
            m_refusal = QStringLiteral("mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &refusal() const { return m_refusal; }

    // Takes every free byte with one filler file; release() gives them back.
    void fill()
    {
        const QByteArray path = QFile::encodeName(fillerPath());
        const int handle = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (handle < 0)
            return;
        const QByteArray page(4096, 'f');
        while (::write(handle, page.constData(), size_t(page.size())) > 0) {
        }
        // Whatever is left below one page.
        while (::write(handle, "f", 1) > 0) {
        }
        ::close(handle);
    }
    void release() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return QDir(m_folder).filePath(QStringLiteral(".filler")); }

    QString m_folder;
    QString m_refusal;
    bool m_mounted = false;
};

}  // namespace pelq::test
