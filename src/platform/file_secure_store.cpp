/*
 * Keeps a map of strings in one JSON file and goes back to the disk for each operation, with no
 * copy held in memory. write and remove take the change lock, load the whole map, alter a copy and
 * hand both to save, which replaces the file. load also reports whether the file was damaged, and
 * save uses that to decide whether the old file is kept aside. Reading never alters the file.
 */
#include "platform/file_secure_store.h"

#include "core/utils/app_error.h"
#include "core/utils/json.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcFileStore, "pelq.securestore")

// The complete JSON strings of text in order, with whether a colon follows each: what is left
// readable of an object that was cut short or partly overwritten.
QList<std::pair<QString, bool>> completeStrings(const QByteArray &text)
{
    QList<std::pair<QString, bool>> strings;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        // One string token, escapes and all; json decodes it so its rules stay the only ones.
        qsizetype end = i + 1;
        // A backslash takes the next byte with it, so an escaped quote does not end the string.
        // The step of two can pass the end of the text, which the check below also covers.
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        // The last string was cut off before its closing quote, so nothing complete can follow.
        if (end >= text.size())
            break;
        const std::optional<Json> token = json::tryParse(text.mid(i, end - i + 1));
        qsizetype next = end + 1;
        while (next < text.size() && QChar::isSpace(uchar(text[next])))
            ++next;
        // A token that json rejects is left out, and the scan goes on behind it.
        if (token && token->is_string())
            strings.append({fromStd(token->get<std::string>()), next < text.size() && text[next] == ':'});
        i = end + 1;
    }
    return strings;
}

// Every "key": "value" pair of text that is still whole.
FileSecureStore::Entries salvage(const QByteArray &text)
{
    FileSecureStore::Entries entries;
    const auto strings = completeStrings(text);
    for (qsizetype i = 0; i + 1 < strings.size(); ++i) {
        // A key is a string with a colon after it, its value the next string without one. From
        // {"a": "1", "b": "2 the strings are a (colon), 1 and b (colon), so only a=1 is kept. In
        // {"n": 5, "b": "x"} n is followed by another key and is dropped, while b=x survives.
        if (strings[i].second && !strings[i + 1].second) {
            entries.insert_or_assign(strings[i].first, strings[i + 1].first);
            ++i;
        }
    }
    return entries;
}

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : m_filePath(std::move(filePath))
{
}

QString FileSecureStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/pelq/secure_store.json");
}

FileSecureStore::Contents FileSecureStore::load()
{
    QFile file(m_filePath);
    // A missing file is an empty store, not an error.
    if (!file.exists())
        return {};
    // Something else put there (a pipe would never end) or grown past anything written here.
    const QFileInfo info(m_filePath);
    if (!info.isFile())
        throw StoreError(QStringLiteral("secure store file is not a regular file"));
    if (info.size() > kSizeLimit)
        throw StoreError(QStringLiteral("secure store file is larger than %1 bytes").arg(kSizeLimit));
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("secure store file cannot be read: ") + file.errorString());
    // Bounded again, as the file may have grown since its size was checked.
    const QByteArray bytes = file.read(kSizeLimit);
    if (file.error() != QFileDevice::NoError)
        throw StoreError(QStringLiteral("secure store file cannot be read: ") + file.errorString());
    file.close();

    Contents contents;
    const std::optional<Json> document = json::tryParse(bytes);
    if (document && document->is_object()) {
        for (const auto &[key, value] : document->items()) {
            // One value of another type marks the file as damaged but costs only its own entry.
            if (value.is_string())
                contents.entries.emplace(fromStd(key), fromStd(value.get<std::string>()));
            else
                contents.damaged = true;
        }
    } else {
        contents.damaged = true;
        contents.entries = salvage(bytes);
    }
    if (contents.damaged && !m_damageLogged) {
        m_damageLogged = true;
        qCWarning(lcFileStore).noquote() << QStringLiteral(
                                                "the secure store file is damaged; %1 entries are still readable."
                                                " The file is kept aside at the next write")
                                                .arg(contents.entries.size());
    }
    return contents;
}

void FileSecureStore::makeFolder() const
{
    QDir folder = QFileInfo(m_filePath).absoluteDir();
    // An existing folder keeps the permissions it has; only one created here is narrowed to the
    // user.
    if (folder.exists())
        return;
    if (!folder.mkpath(QStringLiteral(".")))
        throw StoreError(QStringLiteral("secure store folder cannot be created"));
    QFile::setPermissions(folder.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Writes entries as the complete new content, so a key missing from the map is gone from the file.
// before serves only to tell whether the replaced file was damaged.
void FileSecureStore::save(const Contents &before, const Entries &entries)
{
    Json document = Json::object();
    for (const auto &[key, value] : entries)
        document[toStd(key)] = toStd(value);
    AtomicWriteOptions options;
    options.permissions = kOwnerOnly;
    // What was damaged stays for the user to look at; what could be read goes on in the new file.
    if (before.damaged)
        options.keepOldAs = damagedCopyPath(m_filePath);
    writeFileAtomically(m_filePath, json::compact(document).toUtf8(), options);
    // Reached only when the write did not throw; damage found after this is new and gets logged
    // again.
    if (before.damaged)
        m_damageLogged = false;
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key)
{
    const Contents contents = load();
    const auto found = contents.entries.find(key);
    if (found == contents.entries.end())
        co_return std::nullopt;
    co_return found->second;
}

QCoro::Task<> FileSecureStore::write(QString key, QString value)
{
    makeFolder();
    // Held from the load to the end of the save. Loading before it could write back a map that
    // lacks another writer's change.
    const FileChangeLock lock(m_filePath);
    const Contents contents = load();
    Entries entries = contents.entries;
    entries[key] = value;
    save(contents, entries);
    co_return;
}

QCoro::Task<> FileSecureStore::remove(QString key)
{
    // Nothing to remove, so neither the folder nor the file is created.
    if (!QFile::exists(m_filePath))
        co_return;
    const FileChangeLock lock(m_filePath);
    const Contents contents = load();
    Entries entries = contents.entries;
    // An absent key leaves a whole file unwritten. A damaged one is replaced even then, by the
    // entries that could be read.
    if (entries.erase(key) > 0 || contents.damaged)
        save(contents, entries);
    co_return;
}

}  // namespace pelq
