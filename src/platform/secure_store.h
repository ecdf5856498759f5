#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/utils/app_error.h"
#include "core/utils/async_primitives.h"

namespace pelq {

// Per-user text values by key, protected for the current user (the OS keyring, or a file only
// the user can read). Values are secrets: no backend ever logs or prints one.
// Every call throws StoreError when the store refuses or does not answer in time (the file
// store: FileWriteError when its file cannot be written, the old file then unchanged).
class SecureStore {
public:
    // The store did not answer within its time limit (a keyring waiting on a prompt or stuck).
    class NoAnswer : public StoreError {
    public:
        using StoreError::StoreError;
    };

    virtual ~SecureStore() = default;

    // The value under key, or nothing when there is none.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Returns once the store has kept the value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that is not there is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Stands in for a store that could not be set up: every call fails with StoreError.
class UnavailableSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};

// A keyring that answers can still refuse (a locked or missing login collection, no
// prompter): every call it refuses goes to the file store instead, said once in the log.
// Both places are read, the file first: a value lands in the file only when the keyring
// refused to take it or to give it back, and a value the keyring kept is removed from the
// file, so the file's copy is always the newer one. A key written to either place is found
// again.
class KeyringWithFileFallback final : public SecureStore {
public:
    KeyringWithFileFallback(std::shared_ptr<SecureStore> keyring, std::shared_ptr<SecureStore> file);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void noteRefusal(const char *operation, std::exception_ptr error);

    std::shared_ptr<SecureStore> m_keyring;
    std::shared_ptr<SecureStore> m_file;
    bool m_refusalLogged = false;
    // A keyring that once did not answer in time is not asked again in this run: every call
    // would wait its whole limit, and a start makes a dozen.
    bool m_keyringSilent = false;
};

// Uses the primary store (with the fallback behind it for what it refuses) when its probe
// succeeds at first use, otherwise the fallback alone; the choice is made once, logged once
// (without any value) and kept for the instance's life.
class SelectingSecureStore final : public SecureStore, public std::enable_shared_from_this<SelectingSecureStore> {
public:
    using Probe = std::function<QCoro::Task<bool>()>;
    using Factory = std::function<std::shared_ptr<SecureStore>()>;
    enum class Choice { undecided, primary, fallback };

    SelectingSecureStore(std::shared_ptr<SecureStore> primary, Probe probe, Factory makeFallback);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    Choice choice() const { return m_choice; }

private:
    QCoro::Task<std::shared_ptr<SecureStore>> chosen();

    std::shared_ptr<SecureStore> m_primary;
    Probe m_probe;
    Factory m_makeFallback;
    std::shared_ptr<SecureStore> m_chosen;
    Choice m_choice = Choice::undecided;
    AsyncMutex m_choosing;
};

// The program's store: the OS keyring when it answers at first use, otherwise the per-user
// file. The choice is made once per run.
std::shared_ptr<SecureStore> createSystemSecureStore();

}  // namespace pelq
