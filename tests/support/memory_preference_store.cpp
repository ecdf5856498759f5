/*
 * Keeps preferences in a map and throws StoreError before touching any state when told to refuse,
 * so a refused write leaves values and writeCount unchanged.
 */
#include "memory_preference_store.h"

#include "core/utils/app_error.h"

namespace pelq::test {

std::optional<QString> MemoryPreferenceStore::readText(const QString &key)
{
    if (failReads)
        throw StoreError(QStringLiteral("read refused"));
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    return *it;
}

void MemoryPreferenceStore::writeText(const QString &key, const QString &value)
{
    if (failWrites)
        throw StoreError(QStringLiteral("write refused"));
    ++writeCount;
    values.insert(key, value);
}

QString MemoryPreferenceStore::replaceDamaged(const QString &key, const QString &value)
{
    if (failWrites)
        throw StoreError(QStringLiteral("write refused"));
    // The copy is taken before the insert, so it still holds the old value of key.
    keptAside.append(values);
    damaged = false;
    ++writeCount;
    values.insert(key, value);
    return QStringLiteral("memory");
}

}  // namespace pelq::test
