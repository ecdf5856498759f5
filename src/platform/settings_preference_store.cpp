#include "platform/settings_preference_store.h"

#include "core/utils/app_error.h"
#include "platform/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <map>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcPreferences, "pelq.preferences")

bool isPlainKeyChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-'
           || c == u'.';
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Keys other than plain names are percent-escaped, as QSettings writes them; "/" too, so a
// grouped key reads back as the same "group/key" from the general section.
QByteArray iniKey(const QString &key)
{
    QByteArray out;
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (isPlainKeyChar(c))
            out += char(c);
        else if (c <= 0xFF)
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            out += "%U" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
    }
    return out;
}

// Always quoted, so commas and semicolons stay text; backslash and quote escaped; control
// characters as escapes (a hex escape takes every hex digit after it, so a digit that follows
// one is escaped too); other text as UTF-8.
QByteArray iniValue(const QString &value)
{
    QByteArray out = "\"";
    // A leading "@" marks a typed value to QSettings; doubled it reads as text.
    if (value.startsWith(u'@'))
        out += '@';
    bool afterHexEscape = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        const bool escapeAsHex = c < 0x20 || c == 0x7F || (afterHexEscape && isHexDigit(c));
        afterHexEscape = false;
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (escapeAsHex) {
            out += "\\x" + QByteArray::number(c, 16);
            afterHexEscape = true;
        } else if (value[i].isHighSurrogate() && i + 1 < value.size()) {
            out += value.mid(i, 2).toUtf8();
            ++i;
        } else {
            out += QString(value[i]).toUtf8();
        }
    }
    out += '"';
    return out;
}

}  // namespace

SettingsPreferenceStore::SettingsPreferenceStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("pelq"), QStringLiteral("pelq"))
{
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
}

bool SettingsPreferenceStore::inRegistry() const
{
#ifdef Q_OS_WIN
    return m_settings.format() == QSettings::NativeFormat;
#else
    return false;
#endif
}

std::optional<QString> SettingsPreferenceStore::readText(const QString &key)
{
    m_settings.sync();
    const QVariant value = m_settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

bool SettingsPreferenceStore::isDamaged()
{
    m_settings.sync();
    return m_settings.status() == QSettings::FormatError;
}

void SettingsPreferenceStore::writeText(const QString &key, const QString &value)
{
    if (inRegistry()) {
        m_settings.setValue(key, value);
        m_settings.sync();
        if (m_settings.status() != QSettings::NoError)
            throw StoreError(QStringLiteral("preferences could not be written to %1").arg(m_settings.fileName()));
        return;
    }
    // A file QSettings could not read is not written over: what it holds may still matter.
    const QString keptAt = rewriteFile(key, value, isDamaged());
    if (!keptAt.isEmpty())
        qCWarning(lcPreferences).noquote() << "the preferences file was damaged; it was kept as" << QDir::toNativeSeparators(keptAt);
}

QString SettingsPreferenceStore::replaceDamaged(const QString &key, const QString &value)
{
    if (!inRegistry())
        return rewriteFile(key, value, true);
    const QString asideKey = key + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    m_settings.setValue(asideKey, m_settings.value(key));
    m_settings.setValue(key, value);
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw StoreError(QStringLiteral("preferences could not be written to %1").arg(m_settings.fileName()));
    return m_settings.fileName() + u'\\' + asideKey;
}

QString SettingsPreferenceStore::rewriteFile(const QString &key, const QString &value, bool keepOld)
{
    const QString path = m_settings.fileName();
    m_settings.sync();
    std::map<QString, QString> values;
    for (const QString &stored : m_settings.allKeys()) {
        const QVariant storedValue = m_settings.value(stored);
        if (storedValue.typeId() == QMetaType::QString)
            values.insert_or_assign(stored, storedValue.toString());
        else
            qCWarning(lcPreferences).noquote() << "a preference that is not text is not carried over:" << stored;
    }
    values.insert_or_assign(key, value);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FileWriteError(path, QStringLiteral("its folder cannot be created"), false);
    AtomicWriteOptions options;
    if (keepOld && QFileInfo::exists(path))
        options.keepOldAs = damagedCopyPath(path);
    const QDateTime before = QFileInfo(path).lastModified();
    writeFileAtomically(path, iniText(values), options);

    // QSettings takes a file of the same size and time as unchanged and keeps what it read
    // before; a rewrite within one tick of the file system's clock must still look new.
    QFile written(path);
    if (before.isValid() && QFileInfo(path).lastModified() <= before && written.open(QIODevice::Append))
        written.setFileTime(before.addMSecs(1), QFileDevice::FileModificationTime);
    return options.keepOldAs.value_or(QString());
}

QByteArray SettingsPreferenceStore::iniText(const std::map<QString, QString> &values)
{
    QByteArray text = "[General]\n";
    for (const auto &[key, value] : values)
        text += iniKey(key) + '=' + iniValue(value) + '\n';
    return text;
}

}  // namespace pelq
