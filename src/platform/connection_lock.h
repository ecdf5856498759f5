#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace pelq {

// One owner of the tunnel per user: the window program or a `pelqctl connect`. Whoever holds
// the lock may switch the system proxy and start or kill cores; everyone else leaves them
// alone. The lock is an advisory file lock that the kernel drops when its holder dies, so a
// crashed holder never blocks the next start.
class ConnectionLock {
public:
    enum class Holder { program, pelqctl };
    struct Owner {
        Holder holder = Holder::program;
        qint64 pid = 0;
    };

    // The lock file in the user's runtime folder (XDG_RUNTIME_DIR), else in a per-user folder
    // of the temporary directory.
    static QString defaultPath();

    explicit ConnectionLock(QString path = defaultPath());
    ~ConnectionLock();
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;

    // Takes the lock for holder; true when this object holds it now (also when it already did).
    bool tryAcquire(Holder holder);
    void release();
    bool held() const;
    // Who holds the lock as its file says; nothing when nobody does (or it cannot be read).
    std::optional<Owner> owner() const;

    const QString &path() const { return m_path; }

private:
    struct Handle;
    QString m_path;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace pelq
