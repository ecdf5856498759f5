#pragma once

#include "platform/secure_store.h"

#include <QMap>
#include <chrono>

namespace pelq::test {

// Secrets in memory. Each call can be made to take a while (so calls in flight really
// overlap) or to fail.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QMap<QString, QString> values;
    int writeCount = 0;
    std::chrono::milliseconds latency{0};
    bool failReads = false;
    bool failWrites = false;
    // Every call fails as a store that did not answer in time; calls counts them all.
    bool silent = false;
    int calls = 0;
};

}  // namespace pelq::test
