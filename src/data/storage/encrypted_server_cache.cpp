#include "data/storage/encrypted_server_cache.h"

#include "core/utils/app_error.h"
#include "core/utils/base64.h"
#include "core/utils/json.h"
#include "core/utils/text.h"
#include "data/storage/aes_gcm.h"
#include "platform/secure_store.h"

#include <QLoggingCategory>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcCache, "pelq.cache")

enum class Layout { legacy, compressed };

// The servers of a plaintext array, or nothing when any element is not one.
std::optional<VpnServerList> serversOf(const std::optional<Json> &array)
{
    if (!array || !array->is_array())
        return std::nullopt;
    try {
        VpnServerList servers;
        servers.reserve(static_cast<qsizetype>(array->size()));
        for (const Json &element : *array) {
            if (!element.is_object())
                return std::nullopt;
            servers.append(VpnServer::fromJson(element));
        }
        return servers;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// One server per line, each read on its own (the parser checks UTF-8), so the whole list is
// never one parsed document in memory.
std::optional<VpnServerList> serversOfLines(const QByteArray &text)
{
    VpnServerList servers;
    servers.reserve(text.count('\n'));
    try {
        for (qsizetype start = 0; start < text.size();) {
            qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                end = text.size();
            const std::optional<Json> element = json::tryParse(text.mid(start, end - start));
            if (!element || !element->is_object())
                return std::nullopt;
            servers.append(VpnServer::fromJson(*element));
            start = end + 1;
        }
    } catch (const std::exception &) {
        return std::nullopt;
    }
    return servers;
}

// The list inside a record, or nothing when any step does not hold.
std::optional<VpnServerList> openRecord(const QString &recordText, const QByteArray &key, Layout layout)
{
    const std::optional<Json> record = json::tryParse(recordText.toUtf8());
    if (!record || !record->is_object())
        return std::nullopt;
    const auto member = [&](const char *name) -> std::optional<QByteArray> {
        const auto found = record->find(name);
        if (found == record->end() || !found->is_string())
            return std::nullopt;
        return base64::decode(fromStd(found->get<std::string>()));
    };
    const std::optional<QByteArray> cipherText = member("c");
    const std::optional<QByteArray> nonce = member("n");
    const std::optional<QByteArray> tag = member("m");
    if (!cipherText || !nonce || !tag)
        return std::nullopt;

    const std::optional<QByteArray> plainText = aesgcm::decrypt(key, *nonce, *cipherText, *tag);
    if (!plainText)
        return std::nullopt;
    if (layout == Layout::compressed) {
        // Sealed by this class, so the length it declares is its own; an empty list is no lines.
        return serversOfLines(qUncompress(*plainText));
    }
    if (!text::decodeUtf8(*plainText))
        return std::nullopt;
    return serversOf(json::tryParse(*plainText));
}

// A server's JSON without the members that hold no value: read back, they come out the same.
Json compactServer(const VpnServer &server)
{
    Json object = server.toJson();
    for (auto member = object.begin(); member != object.end();) {
        const Json &value = member.value();
        const bool empty =
            value.is_null() || (value.is_boolean() && !value.get<bool>()) || (value.is_array() && value.empty());
        member = empty ? object.erase(member) : std::next(member);
    }
    return object;
}

QByteArray compressedPlainText(const VpnServerList &servers)
{
    std::string text;
    for (const VpnServer &server : servers) {
        text += compactServer(server).dump(-1, ' ', false, Json::error_handler_t::replace);
        text += '\n';
    }
    return qCompress(reinterpret_cast<const uchar *>(text.data()), static_cast<qsizetype>(text.size()));
}

QString toBase64(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

// The stored key when it is one the cipher takes.
std::optional<QByteArray> usableKey(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    std::optional<QByteArray> key = base64::decode(*stored);
    if (!key || key->size() != aesgcm::kKeyLength)
        return std::nullopt;
    return key;
}

}  // namespace

EncryptedServerCache::EncryptedServerCache(std::shared_ptr<SecureStore> store, QObject *parent,
                                           qsizetype maxRecordChars)
    : QObject(parent),
      m_store(std::move(store)),
      m_maxRecordChars(maxRecordChars)
{
}

QCoro::Task<VpnServerList> EncryptedServerCache::read()
{
    const std::shared_ptr<SecureStore> store = m_store;
    Layout layout = Layout::compressed;
    std::optional<QString> record = co_await store->read(kRecordEntry);
    if (!record) {
        layout = Layout::legacy;
        record = co_await store->read(kLegacyRecordEntry);
    }
    if (!record)
        co_return VpnServerList{};
    // Reading never writes: without a usable key the record cannot be opened, and the next
    // write makes a new key.
    std::optional<QByteArray> key;
    try {
        key = usableKey(co_await store->read(kKeyEntry));
    } catch (const std::exception &) {
        key.reset();
    }
    std::optional<VpnServerList> servers;
    if (key)
        servers = openRecord(*record, *key, layout);
    record.reset();
    if (!servers) {
        qCWarning(lcCache) << "the cached server list cannot be read back (damaged, or its key is lost); it is ignored"
                              " until the next fetch replaces it";
        co_return VpnServerList{};
    }
    co_return std::move(*servers);
}

QCoro::Task<> EncryptedServerCache::write(VpnServerList servers)
{
    const std::shared_ptr<SecureStore> store = m_store;
    const qsizetype maxRecordChars = m_maxRecordChars;
    QByteArray key = co_await loadKey();
    const QByteArray nonce = aesgcm::randomBytes(aesgcm::kNonceLength);
    const aesgcm::Sealed sealed = aesgcm::encrypt(key, nonce, compressedPlainText(servers));

    Json record = Json::object();
    record["n"] = toStd(toBase64(nonce));
    record["c"] = toStd(toBase64(sealed.cipherText));
    record["m"] = toStd(toBase64(sealed.tag));
    QString recordText = json::compact(record);
    if (recordText.size() > maxRecordChars)
        throw StoreError(QStringLiteral("список серверов слишком велик для защищённого хранилища (%1 МБ)")
                             .arg(recordText.size() / (1024 * 1024)));
    co_await store->write(kRecordEntry, std::move(recordText));
    // The older layout's record would only be read if this one went missing, and would then
    // bring back an outdated list.
    try {
        co_await store->remove(kLegacyRecordEntry);
    } catch (const std::exception &) {
        qCWarning(lcCache) << "the cached server list of the older layout could not be removed";
    }
}

QCoro::Task<QByteArray> EncryptedServerCache::loadKey()
{
    // The store and the lock's state are shared, so nothing here touches this after a wait.
    const std::shared_ptr<SecureStore> store = m_store;
    auto guard = co_await m_keyLock.lock();
    std::optional<QString> stored = co_await store->read(kKeyEntry);
    if (std::optional<QByteArray> key = usableKey(stored))
        co_return *key;
    // No key, or one nothing can be sealed with (damaged): a record under it cannot be read
    // either, so a new key loses nothing.
    QByteArray key = aesgcm::randomBytes(aesgcm::kKeyLength);
    co_await store->write(kKeyEntry, toBase64(key));
    co_return key;
}

}  // namespace pelq
