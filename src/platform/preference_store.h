#pragma once

#include <QString>
#include <optional>

namespace pelq {

// The per-user key-value store of text values that holds the settings.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // What is stored under key; also what can still be read from a damaged store.
    virtual std::optional<QString> readText(const QString &key) = 0;
    // Returns once the store has accepted the value; throws StoreError (FileWriteError for a
    // file) when it refuses it, and then everything stored stays as it was.
    virtual void writeText(const QString &key, const QString &value) = 0;

    // Whether the store's own data could not all be read (a file not in its format): what
    // readText gives may then be less than what was stored.
    virtual bool isDamaged() = 0;
    // Sets key to value like writeText, but first keeps everything stored before beside the
    // store (a file ending in ".damaged-<time>"), for a value that was found damaged. Returns
    // where the old data went; throws like writeText, and then nothing has changed.
    virtual QString replaceDamaged(const QString &key, const QString &value) = 0;
};

}  // namespace pelq
