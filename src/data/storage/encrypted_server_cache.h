#pragma once

#include "core/utils/async_primitives.h"
#include "domain/models/vpn_server.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <memory>

namespace pelq {

class SecureStore;

// The last fetched server list, kept between runs in the secure store, encrypted with
// AES-256-GCM under a random key of its own that lives in the same store. Every read goes to
// the store; nothing is kept in memory.
//
// The record holds one line of compact JSON per server (members without a value left out),
// compressed with zlib before sealing: a subscription's servers repeat most of their text, and the
// secure store is made for small secrets (the keyring passes every value through D-Bus, the
// file store parses its whole file for every read). A record of the older, uncompressed
// layout is still read, and removed once a new one is written.
class EncryptedServerCache : public QObject {
    Q_OBJECT
public:
    static inline const QString kKeyEntry = QStringLiteral("pelq_cache_key_v1");
    static inline const QString kRecordEntry = QStringLiteral("pelq_servers_v2");
    static inline const QString kLegacyRecordEntry = QStringLiteral("pelq_servers_v1");
    // Largest record written by default: past it the store is not asked to keep the list
    // (StoreError). Far above a list that fits in a subscription body, far below what makes
    // the keyring or the store file slow.
    static constexpr qsizetype kMaxRecordChars = 24 * 1024 * 1024;

    explicit EncryptedServerCache(std::shared_ptr<SecureStore> store, QObject *parent = nullptr,
                                  qsizetype maxRecordChars = kMaxRecordChars);

    // The cached list, or an empty one when there is none or it cannot be decrypted or read
    // back (said in one log line; the stored record is left as it is). Never writes. A failure
    // of the store itself while reading the record is passed on.
    QCoro::Task<VpnServerList> read();
    // Replaces the cached list. Failures of the store or the cipher are passed on, and the
    // previous record then stays.
    QCoro::Task<> write(VpnServerList servers);

private:
    // The key, created and stored at first need, or in place of one the cipher cannot use.
    // Serialised: two writes in flight before any key exists must not each create one, or the
    // record written under the lost key would never read back.
    QCoro::Task<QByteArray> loadKey();

    std::shared_ptr<SecureStore> m_store;
    qsizetype m_maxRecordChars;
    AsyncMutex m_keyLock;
};

}  // namespace pelq
