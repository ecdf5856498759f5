#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace pelq {

// Where the program keeps its files and finds what it was installed with.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    // The per-user application-support directory of the program (not created here).
    virtual QString appSupportDir() const = 0;
    // Files that may be the core packaged with the program, in the order they are tried.
    virtual QStringList packagedCoreFiles() const = 0;
    // Folders searched next for a core installed on its own (the PATH).
    virtual QStringList coreSearchPath() const = 0;
    // The full path of the running executable, as the platform resolves it.
    virtual QString executablePath() const = 0;
};

// The per-user folder of the core's runtime files: its copy, configuration and process ids,
// and the user's proxy settings saved while ours are on.
QString runtimeDir(const AppPaths &paths);

// The real locations: QStandardPaths for the support directory; assets looked up in the given
// roots in order (by default: next to the executable, then the share folder beside its bin/,
// which a build tree has too).
class StandardAppPaths final : public AppPaths {
public:
    struct CoreLookup {
        // Where the packaged core may lie; the file name is the core's own.
        QStringList packagedDirs;
        // The folders of PATH when not given.
        std::optional<QStringList> searchPath;
    };

    StandardAppPaths();
    // The packaged core is looked for in each root's "assets/bin" unless core says otherwise.
    explicit StandardAppPaths(QStringList assetRoots, std::optional<QString> supportDir = std::nullopt,
                              std::optional<CoreLookup> core = std::nullopt);

    QString appSupportDir() const override;
    QStringList packagedCoreFiles() const override;
    QStringList coreSearchPath() const override;
    QString executablePath() const override;

    static QStringList defaultAssetRoots();
    // The installed layout's core folder, "libexec/pelq" beside the program's bin/ (a build
    // tree has it too), then the assets of the roots (next to the executable on Windows).
    static QStringList defaultCoreDirs();
    // PATH split at the platform's separator, empty entries dropped.
    static QStringList systemSearchPath();

private:
    QStringList m_assetRoots;
    std::optional<QString> m_supportDir;
    CoreLookup m_core;
};

}  // namespace pelq
