/*
 * Works out where the program's data and its packaged core lie, from the executable's folder,
 * QStandardPaths and PATH, with constructor arguments replacing these defaults. Paths are only
 * composed here: nothing is created or checked for existence. The defaults need a live
 * QCoreApplication, which supplies the executable's folder.
 */
#include "platform/app_paths.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace pelq {
namespace {

QStringList assetBinDirs(const QStringList &roots)
{
    QStringList dirs;
    for (const QString &root : roots) {
        // QDir takes an empty path as the working directory, so an empty root would make the
        // search depend on where the program was started.
        if (!root.isEmpty())
            dirs.append(QDir(root).filePath(QStringLiteral("assets/bin")));
    }
    return dirs;
}

}  // namespace

StandardAppPaths::StandardAppPaths()
    : StandardAppPaths(defaultAssetRoots(), std::nullopt, CoreLookup{defaultCoreDirs(), std::nullopt})
{
}

// m_core reads the member m_assetRoots, as the parameter has been moved from by then; m_assetRoots
// must therefore stay declared before m_core.
StandardAppPaths::StandardAppPaths(QStringList assetRoots, std::optional<QString> supportDir,
                                   std::optional<CoreLookup> core)
    : m_assetRoots(std::move(assetRoots)),
      m_supportDir(std::move(supportDir)),
      m_core(core ? std::move(*core) : CoreLookup{assetBinDirs(m_assetRoots), std::nullopt})
{
}

QString runtimeDir(const AppPaths &paths)
{
    return QDir(paths.appSupportDir()).filePath(QStringLiteral("pelq/runtime"));
}

QStringList StandardAppPaths::defaultAssetRoots()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    return {appDir, QDir(appDir).filePath(QStringLiteral("../share/pelq"))};
}

QStringList StandardAppPaths::defaultCoreDirs()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // For an executable in /opt/x/bin this gives /opt/x/libexec/pelq, then assets/bin under
    // /opt/x/bin, then assets/bin under /opt/x/share/pelq, the last still spelled with "..".
    return QStringList{QDir::cleanPath(QDir(appDir).filePath(QStringLiteral("../libexec/pelq")))}
           + assetBinDirs(defaultAssetRoots());
}

QStringList StandardAppPaths::systemSearchPath()
{
    return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

QString StandardAppPaths::appSupportDir() const
{
    if (m_supportDir)
        return *m_supportDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QStringList StandardAppPaths::packagedCoreFiles() const
{
    QStringList files;
    // Keeps the folder order, which is the order of trying, and cleanPath resolves any ".." left
    // in a folder.
    for (const QString &dir : m_core.packagedDirs)
        files.append(QDir::cleanPath(QDir(dir).filePath(build::coreFileName())));
    return files;
}

QStringList StandardAppPaths::coreSearchPath() const
{
    // A given list replaces PATH entirely, even when it is empty; otherwise PATH is read anew on
    // each call.
    return m_core.searchPath ? *m_core.searchPath : systemSearchPath();
}

QString StandardAppPaths::executablePath() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

}  // namespace pelq
