#pragma once

#include <QString>
#include <optional>

namespace pelq {

// The per-user key-value store of text values that holds the settings.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    virtual std::optional<QString> readText(const QString &key) = 0;
    // Returns once the store has accepted the value; throws StoreError when it refuses it.
    virtual void writeText(const QString &key, const QString &value) = 0;
};

}  // namespace pelq
