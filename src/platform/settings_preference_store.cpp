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

// Characters other than those of plain names are percent-escaped, as QSettings writes them;
// a "/" inside a key within its section is written as "\\".
QByteArray iniKey(const QString &key)
{
    QByteArray out;
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/')
            out += '\\';
        else if (isPlainKeyChar(c))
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

// Whether every line is one QSettings reads without a format error: blank, a comment, a
// section header or "key=value" (a line after one that ends in "\\" continues it).
bool readsAsIni(const QByteArray &text)
{
    bool continued = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const bool wasContinued = std::exchange(continued, line.endsWith('\\'));
        if (wasContinued || line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? !line.contains(']') : !line.contains('='))
            return false;
    }
    return true;
}

}  // namespace

SettingsPreferenceStore::SettingsPreferenceStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("pelq"), QStringLiteral("pelq"))
{
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &filePath) : m_settings(filePath, QSettings::IniFormat)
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
    if (inRegistry())
        return false;
    // Read here, not asked of QSettings: its status is that of the instance that parsed the
    // file first and stays set after the file is mended.
    QFile file(m_settings.fileName());
    return file.open(QIODevice::ReadOnly) && !readsAsIni(file.readAll());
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
        qCWarning(lcPreferences).noquote()
            << "the preferences file was damaged; it was kept as" << QDir::toNativeSeparators(keptAt);
}

QString SettingsPreferenceStore::replaceDamaged(const QString &key, const QString &value)
{
    if (!inRegistry())
        return rewriteFile(key, value, true);
    const QString asideKey =
        key + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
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
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FileWriteError(path, QStringLiteral("its folder cannot be created"), false);
    const FileChangeLock lock(path);
    QSettings file(path, QSettings::IniFormat);
    std::map<QString, QString> values;
    for (const QString &stored : file.allKeys()) {
        const QVariant storedValue = file.value(stored);
        if (storedValue.typeId() == QMetaType::QString)
            values.insert_or_assign(stored, storedValue.toString());
        else
            qCWarning(lcPreferences).noquote() << "a preference that is not text is not carried over:" << stored;
    }
    values.insert_or_assign(key, value);

    // The settings hold the subscription's address with its token.
    AtomicWriteOptions options{.permissions = kOwnerOnly};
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
    // QSettings reads "group/key" from the section of the group.
    std::map<QString, QByteArray> sections;
    for (const auto &[key, value] : values) {
        const qsizetype slash = key.indexOf(u'/');
        const QString section = slash < 0 ? QString() : key.left(slash);
        sections[section] += iniKey(slash < 0 ? key : key.mid(slash + 1)) + '=' + iniValue(value) + '\n';
    }
    QByteArray text;
    for (const auto &[section, lines] : sections) {
        if (!text.isEmpty())
            text += '\n';
        // A group of that name is escaped, as QSettings does, so it cannot be taken for the
        // general section.
        const QByteArray name = section.isEmpty()       ? QByteArray("General")
                                : section == u"General" ? QByteArray("%General")
                                                        : iniKey(section);
        text += '[' + name + "]\n" + lines;
    }
    return text;
}

}  // namespace pelq
