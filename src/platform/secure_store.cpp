/*
 * Decides at first use whether secrets live in the OS keyring or in a per-user file, and sends
 * reads, writes and removals there. A call on SelectingSecureStore first awaits chosen(), which
 * probes the keyring under a lock, then forwards to the store picked. When the keyring answered,
 * that store is KeyringWithFileFallback, which reads the file before the keyring and writes to the
 * file what the keyring would not keep. A timeout that reaches noteRefusal sets m_keyringSilent,
 * and later operations check it to skip the keyring.
 */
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
    : m_primary(std::move(primary)),
      m_probe(std::move(probe)),
      m_makeFallback(std::move(makeFallback))
{
}

QCoro::Task<std::shared_ptr<SecureStore>> SelectingSecureStore::chosen()
{
    // Keeps this alive across the probe even when every other owner lets go.
    auto self = shared_from_this();
    auto guard = co_await m_choosing.lock();
    // Callers that waited on the lock while another ran the probe find the choice made and do not
    // probe again. If the fallback factory throws, m_chosen stays null and the next call starts
    // over with a new probe.
    if (!m_chosen) {
        bool answered = false;
        try {
            answered = co_await m_probe();
        } catch (...) {
            // A probe that throws counts as no answer, so the first read or write goes to the file
            // instead of failing.
            answered = false;
        }
        if (answered) {
            m_chosen = std::make_shared<KeyringWithFileFallback>(m_primary, m_makeFallback());
            m_choice = Choice::primary;
            qCInfo(lcSecureStore) << "secrets are kept in the OS keyring";
        } else {
            m_chosen = m_makeFallback();
            m_choice = Choice::fallback;
            qCInfo(lcSecureStore)
                << "no keyring service answered; secrets are kept in a per-user file only the user can read";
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

KeyringWithFileFallback::KeyringWithFileFallback(std::shared_ptr<SecureStore> keyring,
                                                 std::shared_ptr<SecureStore> file)
    : m_keyring(std::move(keyring)),
      m_file(std::move(file))
{
}

// An exception_ptr shows its type only when rethrown, hence the throw and catch here. The silent
// flag is set before the check for an earlier log line, so a timeout that follows an already
// logged refusal still stops further keyring calls.
void KeyringWithFileFallback::noteRefusal(const char *operation, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NoAnswer &) {
        m_keyringSilent = true;
    } catch (...) {
    }
    if (m_refusalLogged)
        return;
    m_refusalLogged = true;
    qCWarning(lcSecureStore).noquote() << "the keyring refused a" << operation
                                       << QStringLiteral("(%1);").arg(displayTextOf(error))
                                       << "secrets it refuses are kept in a per-user file only the user can read";
}

QCoro::Task<std::optional<QString>> KeyringWithFileFallback::read(QString key)
{
    // Copies in the coroutine frame keep both stores alive until the calls on them have finished.
    auto keyring = m_keyring;
    auto file = m_file;
    std::exception_ptr fileError;
    try {
        std::optional<QString> value = co_await file->read(key);
        if (value)
            co_return value;
    } catch (...) {
        // Held back rather than thrown, because the keyring may still have the value. If the
        // keyring is silent it is rethrown below, so that an unreadable file is not taken for a
        // missing key.
        fileError = std::current_exception();
    }
    if (m_keyringSilent) {
        if (fileError)
            std::rethrow_exception(fileError);
        co_return std::nullopt;
    }
    try {
        std::optional<QString> value = co_await keyring->read(key);
        co_return value;
    } catch (...) {
        // Both places failed, so the caller gets the keyring's error instead of an answer that no
        // value exists.
        if (fileError)
            throw;
        // Nothing readable under this key: what is written next goes to the file and is
        // read back from there; the keyring's copy is left as it was.
        noteRefusal("read", std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<> KeyringWithFileFallback::write(QString key, QString value)
{
    auto keyring = m_keyring;
    auto file = m_file;
    // Becomes true only when the keyring took the value and gave back an equal one. A write that
    // succeeds but reads back as nothing leaves it false, and the value goes to the file.
    bool kept = false;
    if (!m_keyringSilent) {
        try {
            co_await keyring->write(key, value);
            // A keyring that takes values but will not give them back keeps nothing for us.
            try {
                const std::optional<QString> readBack = co_await keyring->read(key);
                kept = readBack == value;
            } catch (...) {
                noteRefusal("read", std::current_exception());
            }
        } catch (...) {
            noteRefusal("write", std::current_exception());
        }
    }
    if (!kept) {
        // Outside any try block: the keyring has not kept the value, so a failure of the file must
        // reach the caller.
        co_await file->write(key, value);
        co_return;
    }
    // An older copy in the file would be read first.
    try {
        co_await file->remove(key);
    } catch (...) {
        qCWarning(lcSecureStore).noquote()
            << "an older copy in the secrets file could not be removed:" << displayTextOf(std::current_exception());
    }
}

// The keyring's error is held until the file's copy is removed too, so a refusal by one does not
// leave the other untouched. An error from the file reaches the caller; one from the keyring goes
// to noteRefusal.
QCoro::Task<> KeyringWithFileFallback::remove(QString key)
{
    auto keyring = m_keyring;
    auto file = m_file;
    std::exception_ptr keyringError;
    try {
        if (!m_keyringSilent)
            co_await keyring->remove(key);
    } catch (...) {
        keyringError = std::current_exception();
    }
    co_await file->remove(key);
    if (keyringError)
        noteRefusal("removal", keyringError);
}

std::shared_ptr<SecureStore> createSystemSecureStore()
{
    auto keyring = std::make_shared<KeychainSecureStore>(QStringLiteral("pelq"), kKeyringCallLimit);
    // Must be owned by a shared_ptr, since chosen() calls shared_from_this(). The probe captures
    // the same keyring object that serves as primary, and the file store is not built until the
    // choice is made.
    return std::make_shared<SelectingSecureStore>(
        keyring, [keyring] { return keyring->probe(kKeyringProbeLimit); },
        [] { return std::make_shared<FileSecureStore>(FileSecureStore::defaultFilePath()); });
}

QCoro::Task<std::optional<QString>> UnavailableSecureStore::read(QString)
{
    throw unavailableStore();
    // Never reached, but a co_return makes this a coroutine, so the error arrives when the task is
    // awaited and not from the call itself.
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
