#include "platform/file_secure_store.h"

#include "core/utils/app_error.h"
#include "core/utils/json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcFileStore, "pelq.securestore")

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

using Entries = std::map<QString, QString>;

// The stored entries. A file that is not a JSON object of texts (damaged by a crash of some
// other program, or edited by hand) is moved aside, not overwritten, and counts as empty.
Entries load(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("secure store file cannot be read: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    file.close();

    Entries entries;
    const std::optional<Json> document = json::tryParse(bytes);
    bool valid = document && document->is_object();
    if (valid) {
        for (const auto &[key, value] : document->items()) {
            if (!value.is_string()) {
                valid = false;
                break;
            }
            entries.emplace(fromStd(key), fromStd(value.get<std::string>()));
        }
    }
    if (valid)
        return entries;

    const QString aside = path + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    if (!QFile::rename(path, aside))
        throw StoreError(QStringLiteral("secure store file is damaged and cannot be moved aside"));
    qCWarning(lcFileStore) << "the secure store file was damaged; it was kept aside and a new one is started";
    return {};
}

void save(const QString &path, const Entries &entries)
{
    const QFileInfo info(path);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral(".")))
            throw StoreError(QStringLiteral("secure store folder cannot be created"));
        QFile::setPermissions(folder.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    Json document = Json::object();
    for (const auto &[key, value] : entries)
        document[toStd(key)] = toStd(value);
    const QByteArray bytes = json::compact(document).toUtf8();

    QSaveFile file(path);
    // Restricted before the first byte goes in.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly))
        throw StoreError(QStringLiteral("secure store file cannot be written: ") + file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw StoreError(QStringLiteral("secure store file cannot be written: ") + file.errorString());
}

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString FileSecureStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/pelq/secure_store.json");
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key)
{
    const Entries entries = load(m_filePath);
    const auto found = entries.find(key);
    if (found == entries.end())
        co_return std::nullopt;
    co_return found->second;
}

QCoro::Task<> FileSecureStore::write(QString key, QString value)
{
    Entries entries = load(m_filePath);
    entries[key] = value;
    save(m_filePath, entries);
    co_return;
}

QCoro::Task<> FileSecureStore::remove(QString key)
{
    Entries entries = load(m_filePath);
    if (entries.erase(key) > 0)
        save(m_filePath, entries);
    co_return;
}

}  // namespace pelq
