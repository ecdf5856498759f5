#pragma once

#include "platform/secure_store.h"

#include <map>

namespace pelq {

// Secrets in one JSON file that only the user may read or write (mode 0600, in a 0700
// folder), for machines without a keyring service. Every write replaces the whole file at
// once (see AtomicFileWriter): a crash or a full disk leaves the previous file as it was and
// the write fails with FileWriteError.
//
// A damaged file (cut short, overwritten, edited by hand) is never lost: reading takes every
// entry that is still whole and changes nothing; the next write keeps the damaged file aside
// ("….damaged-<time>") and starts a new one with those entries.
class FileSecureStore final : public SecureStore {
public:
    using Entries = std::map<QString, QString>;

    explicit FileSecureStore(QString filePath);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    const QString &filePath() const { return m_filePath; }
    // The per-user file the program uses.
    static QString defaultFilePath();
    // Far above what is ever written (the cached server list is at most 24 Mi characters):
    // a larger file is refused rather than read.
    static constexpr qint64 kSizeLimit = 64 * 1024 * 1024;

private:
    struct Contents {
        Entries entries;
        bool damaged = false;
    };

    Contents load();
    // Made for the user alone when missing.
    void makeFolder() const;
    void save(const Contents &before, const Entries &entries);

    QString m_filePath;
    // The damage is logged once, not at every read.
    bool m_damageLogged = false;
};

}  // namespace pelq
