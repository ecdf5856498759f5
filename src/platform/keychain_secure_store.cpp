/*
 * Wraps each keyring operation in a QtKeychain job and awaits it as a coroutine. read, write,
 * remove and probe build their job and pass it to runJob, which starts it and returns either its
 * outcome or nothing once the time is up. The callers turn nothing into NoAnswer and an error code
 * into StoreError, except probe, which answers both with false.
 */
#include "platform/keychain_secure_store.h"

#include "core/utils/app_error.h"
#include "core/utils/async_primitives.h"

#include <qt6keychain/keychain.h>

namespace pelq {
namespace {

// The key a probe reads; it is never written.
const QString kProbeKey = QStringLiteral("pelq_keyring_probe");

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Starts job and waits for it at most limit; nothing when it did not answer in time. The job
// deletes itself when it finishes, also after this has stopped waiting for it.
QCoro::Task<std::optional<JobOutcome>> runJob(QKeychain::Job *job, std::chrono::milliseconds limit)
{
    // Shared with the handler below, because a late job may finish after this coroutine and its
    // locals are gone.
    auto outcome = std::make_shared<JobOutcome>();
    AsyncEvent finished;
    job->setAutoDelete(true);
    // Without a keyring the job then fails instead of storing the secret as plain text.
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome, done = finished.setter()](QKeychain::Job *j) {
        outcome->error = j->error();
        outcome->errorString = j->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
            outcome->text = read->textData();
        // Comes last, so the waiting side finds the outcome filled in.
        done();
    });
    job->start();
    bool answered = co_await finished.wait(limit);
    if (!answered)
        co_return std::nullopt;
    co_return *outcome;
}

SecureStore::NoAnswer noAnswer(std::chrono::milliseconds limit)
{
    return SecureStore::NoAnswer(QStringLiteral("the keyring did not answer within %1 ms").arg(limit.count()));
}

StoreError failure(const char *operation, const JobOutcome &outcome)
{
    return StoreError(QStringLiteral("keyring %1 failed (%2): %3")
                          .arg(QLatin1String(operation))
                          .arg(int(outcome.error))
                          .arg(outcome.errorString));
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds callLimit)
    : m_service(std::move(service)),
      m_callLimit(callLimit)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    // Copied before the wait; nothing after it reads a member of this object.
    const auto limit = m_callLimit;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    auto outcome = co_await runJob(job, limit);
    if (!outcome)
        throw noAnswer(limit);
    // A missing key is a normal answer, kept apart from a keyring that failed.
    if (outcome->error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome->error != QKeychain::NoError)
        throw failure("read", *outcome);
    co_return outcome->text;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    const auto limit = m_callLimit;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    auto outcome = co_await runJob(job, limit);
    // No answer does not mean nothing was written: the job is not cancelled and may still store
    // the value later.
    if (!outcome)
        throw noAnswer(limit);
    if (outcome->error != QKeychain::NoError)
        throw failure("write", *outcome);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    const auto limit = m_callLimit;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    auto outcome = co_await runJob(job, limit);
    if (!outcome)
        throw noAnswer(limit);
    // Removing a key that is not there counts as done, so the call can be repeated.
    if (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound)
        throw failure("delete", *outcome);
}

QCoro::Task<bool> KeychainSecureStore::probe(std::chrono::milliseconds limit)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(kProbeKey);
    auto outcome = co_await runJob(job, limit);
    // A keyring that says the entry is missing has answered, and that is enough. A timeout or
    // another error, such as refused access, gives false.
    co_return outcome && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
}

}  // namespace pelq
