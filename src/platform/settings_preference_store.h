#pragma once

#include "platform/preference_store.h"

#include <QSettings>

#include <map>

namespace pelq {

// Preferences in the per-user configuration location (an INI file on Linux, the
// registry's HKCU on Windows), read through QSettings.
//
// The file is written here, not by QSettings: QSettings renames its temporary file over the
// old one even when the flush of the data failed (a full disk), which empties the file. Here
// the whole file is replaced at once (see AtomicFileWriter) in the format QSettings reads,
// with text values only. A file QSettings cannot read is kept aside at the next write.
class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore();
    // A store in one file, for tools and tests.
    explicit SettingsPreferenceStore(const QString &filePath);

    std::optional<QString> readText(const QString &key) override;
    void writeText(const QString &key, const QString &value) override;
    bool isDamaged() override;
    QString replaceDamaged(const QString &key, const QString &value) override;

    QString location() const { return m_settings.fileName(); }

    // The INI text of these text values, as QSettings reads it back.
    static QByteArray iniText(const std::map<QString, QString> &values);

private:
    bool inRegistry() const;
    // Every value now stored with key set to value, written as one new file; returns where a
    // kept-aside old file went (empty when none was kept).
    QString rewriteFile(const QString &key, const QString &value, bool keepOld);

    QSettings m_settings;
};

}  // namespace pelq
