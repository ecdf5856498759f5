/*
 * Coroutine store over a map: an operation counts itself, waits out latency, then checks silent
 * before any refusal flag, and only then touches values. So silent wins over a refusal, and a flag
 * changed during the wait still takes effect.
 */
#include "memory_secure_store.h"

#include "core/utils/app_error.h"

#include <QCoroTimer>
#include <QTimer>

namespace pelq::test {
namespace {

QCoro::Task<> pause(std::chrono::milliseconds latency)
{
    // No timer is created for zero latency, so nothing waits on the event loop.
    if (latency.count() <= 0)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(latency);
    co_await timer;
}

}  // namespace

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    ++calls;
    co_await pause(latency);
    if (silent)
        throw NoAnswer(QStringLiteral("test store does not answer"));
    if (failReads)
        throw StoreError(QStringLiteral("test store refuses reads"));
    const auto found = values.constFind(key);
    if (found == values.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    ++calls;
    co_await pause(latency);
    if (silent)
        throw NoAnswer(QStringLiteral("test store does not answer"));
    if (failWrites)
        throw StoreError(QStringLiteral("test store refuses writes"));
    ++writeCount;
    values.insert(key, value);
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    ++calls;
    co_await pause(latency);
    if (silent)
        throw NoAnswer(QStringLiteral("test store does not answer"));
    // Unlike write, this ignores failWrites and leaves writeCount alone.
    values.remove(key);
}

}  // namespace pelq::test
