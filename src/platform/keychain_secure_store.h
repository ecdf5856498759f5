#pragma once

#include "platform/secure_store.h"

#include <chrono>

namespace pelq {

// The OS keyring through QtKeychain: the Secret Service on Linux, the Credential Store on
// Windows. A keyring can block indefinitely (a locked one waiting on an unlock prompt), so
// every call has its own time limit.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service, std::chrono::milliseconds callLimit = std::chrono::seconds(10));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Whether a keyring answers within limit: a read of a key that need not exist.
    QCoro::Task<bool> probe(std::chrono::milliseconds limit);

private:
    QString m_service;
    std::chrono::milliseconds m_callLimit;
};

}  // namespace pelq
