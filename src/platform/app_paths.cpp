#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace pelq {

StandardAppPaths::StandardAppPaths() : StandardAppPaths(defaultAssetRoots()) {}

StandardAppPaths::StandardAppPaths(QStringList assetRoots, std::optional<QString> supportDir)
    : m_assetRoots(std::move(assetRoots)), m_supportDir(std::move(supportDir))
{
}

QStringList StandardAppPaths::defaultAssetRoots()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    return {appDir, QDir(appDir).filePath(QStringLiteral("../share/pelq"))};
}

QString StandardAppPaths::appSupportDir() const
{
    if (m_supportDir)
        return *m_supportDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

std::optional<QByteArray> StandardAppPaths::readAsset(const QString &relativePath) const
{
    for (const QString &root : m_assetRoots) {
        if (root.isEmpty())
            continue;
        QFile file(QDir(root).filePath(relativePath));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return std::nullopt;
}

QString StandardAppPaths::executablePath() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

}  // namespace pelq
