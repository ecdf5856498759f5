#pragma once

#include "core/utils/app_error.h"

#include <QByteArray>
#include <QFileDevice>
#include <QLockFile>
#include <QSaveFile>
#include <QString>

#include <chrono>
#include <optional>

namespace pelq {

// A file that could not be written. The file at the path is as it was before the attempt.
class FileWriteError : public AppError {
public:
    FileWriteError(const QString &path, const QString &reason, bool noSpace);

    // The disk (or the user's quota) is full: the one failure a user can mend on their own.
    bool noSpace() const { return m_noSpace; }

private:
    bool m_noSpace;
};

// Read and written by the user alone: for files that hold secrets (a subscription's token,
// server credentials).
inline constexpr QFileDevice::Permissions kOwnerOnly{QFileDevice::ReadOwner | QFileDevice::WriteOwner};

struct AtomicWriteOptions {
    // Set on the new file before its first byte (kOwnerOnly for a file that holds secrets).
    std::optional<QFileDevice::Permissions> permissions;
    // Where a copy of the old file is kept (a damaged file kept for the user); made once the
    // new file is complete, just before it takes the old one's place.
    std::optional<QString> keepOldAs;
};

// Replaces one file all at once, or not at all. The bytes go to a temporary file beside it;
// every write and the final flush are checked, the size on disk is compared with what was
// written and the data is synced before the temporary file is renamed over the old one.
// QSaveFile alone is not enough: it renames even when the buffered flush at commit failed
// (a full disk), leaving an empty file where the old one was.
class AtomicFileWriter {
public:
    // Throws FileWriteError when the temporary file cannot be made.
    explicit AtomicFileWriter(const QString &path, const AtomicWriteOptions &options = {});
    // Unless committed, the temporary file is removed and the old file stays.
    ~AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Throws FileWriteError.
    void write(const QByteArray &bytes);
    // Throws FileWriteError; the old file is then untouched.
    void commit();

private:
    [[noreturn]] void fail(const QString &reason, bool noSpace);
    [[noreturn]] void failFromFile();

    QString m_path;
    AtomicWriteOptions m_options;
    QSaveFile m_file;
    qint64 m_written = 0;
};

// The whole file in one call; throws FileWriteError and leaves the old file as it was.
void writeFileAtomically(const QString &path, const QByteArray &bytes, const AtomicWriteOptions &options = {});

// Held while a file is read, changed and written back: the window and pelqctl share the
// settings and secrets files, and two such changes at once would each write the file without
// the other's. Beside the file as "<name>.lock", whose folder must exist; one left by a process
// that died is taken over. Throws FileWriteError when another process holds it past the limit.
class FileChangeLock {
public:
    explicit FileChangeLock(const QString &path, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    QLockFile m_lock;
};

// path with ".damaged-" and the current UTC time appended (and a number when that is taken):
// where a damaged file is kept.
QString damagedCopyPath(const QString &path);

}  // namespace pelq
