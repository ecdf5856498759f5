#pragma once

#include "platform/secure_store.h"

namespace pelq {

// Secrets in one JSON file that only the user may read or write (mode 0600, in a 0700
// folder), for machines without a keyring service. Every write replaces the whole file
// atomically (a temporary file renamed over it), so a crash never leaves half a file.
class FileSecureStore final : public SecureStore {
public:
    explicit FileSecureStore(QString filePath);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    const QString &filePath() const { return m_filePath; }
    // The per-user file the program uses.
    static QString defaultFilePath();

private:
    QString m_filePath;
};

}  // namespace pelq
