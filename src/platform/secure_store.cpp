#include "platform/secure_store.h"

#include "core/utils/app_error.h"
#include "platform/file_secure_store.h"
#include "platform/keychain_secure_store.h"

#include <QLoggingCategory>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcSecureStore, "pelq.securestore")

using namespace std::chrono_literals;
// How long the keyring gets to answer its first call before the file is used instead.
constexpr auto kKeyringProbeLimit = 3s;
// Per call once the keyring is chosen; generous for a slow session bus, finite for a hung one.
constexpr auto kKeyringCallLimit = 10s;

StoreError unavailableStore()
{
    return StoreError(QStringLiteral("secure store unavailable"));
}

}  // namespace

SelectingSecureStore::SelectingSecureStore(std::shared_ptr<SecureStore> primary, Probe probe, Factory makeFallback)
    : m_primary(std::move(primary)), m_probe(std::move(probe)), m_makeFallback(std::move(makeFallback))
{
}

QCoro::Task<std::shared_ptr<SecureStore>> SelectingSecureStore::chosen()
{
    // Keeps this alive across the probe even when every other owner lets go.
    auto self = shared_from_this();
    auto guard = co_await m_choosing.lock();
    if (!m_chosen) {
        bool answered = false;
        try {
            answered = co_await m_probe();
        } catch (...) {
            answered = false;
        }
        if (answered) {
            m_chosen = m_primary;
            m_choice = Choice::primary;
            qCInfo(lcSecureStore) << "secrets are kept in the OS keyring";
        } else {
            m_chosen = m_makeFallback();
            m_choice = Choice::fallback;
            qCInfo(lcSecureStore) << "no keyring service answered; secrets are kept in a per-user file only the user can read";
        }
    }
    // A copy: QCoro moves from an lvalue handed to co_return.
    std::shared_ptr<SecureStore> chosen = m_chosen;
    co_return chosen;
}

QCoro::Task<std::optional<QString>> SelectingSecureStore::read(QString key)
{
    auto store = co_await chosen();
    auto value = co_await store->read(std::move(key));
    co_return value;
}

QCoro::Task<> SelectingSecureStore::write(QString key, QString value)
{
    auto store = co_await chosen();
    co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<> SelectingSecureStore::remove(QString key)
{
    auto store = co_await chosen();
    co_await store->remove(std::move(key));
}

std::shared_ptr<SecureStore> createSystemSecureStore()
{
    auto keyring = std::make_shared<KeychainSecureStore>(QStringLiteral("pelq"), kKeyringCallLimit);
    return std::make_shared<SelectingSecureStore>(
        keyring, [keyring] { return keyring->probe(kKeyringProbeLimit); },
        [] { return std::make_shared<FileSecureStore>(FileSecureStore::defaultFilePath()); });
}

QCoro::Task<std::optional<QString>> UnavailableSecureStore::read(QString)
{
    throw unavailableStore();
    co_return std::nullopt;
}

QCoro::Task<> UnavailableSecureStore::write(QString, QString)
{
    throw unavailableStore();
    co_return;
}

QCoro::Task<> UnavailableSecureStore::remove(QString)
{
    throw unavailableStore();
    co_return;
}

}  // namespace pelq
