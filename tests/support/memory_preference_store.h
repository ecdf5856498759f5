#pragma once

#include "platform/preference_store.h"

#include <QMap>

namespace pelq::test {

// Preferences in memory; can be told to refuse reads or writes.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QString> readText(const QString &key) override;
    void writeText(const QString &key, const QString &value) override;
    bool isDamaged() override { return damaged; }
    // Keeps the old values in keptAside.
    QString replaceDamaged(const QString &key, const QString &value) override;

    QMap<QString, QString> values;
    QList<QMap<QString, QString>> keptAside;
    bool damaged = false;
    int writeCount = 0;
    bool failReads = false;
    bool failWrites = false;
};

}  // namespace pelq::test
