#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pelq {

class AppPaths;

// Where the tunnel core comes from: the copy packaged with the program first, then one
// installed on its own on the PATH. The core always runs from a copy in the work directory,
// so the recorded process ids name one file whatever its origin.
class VpnCoreLocator {
public:
    enum class Source { packaged, searchPath };
    struct Location {
        QString path;
        Source source = Source::packaged;
    };

    VpnCoreLocator(QStringList packagedFiles, QStringList searchPath);
    explicit VpnCoreLocator(const AppPaths &paths);

    std::optional<Location> locate() const;
    // The core in workDir, copied there from the located one when the copy is missing or
    // differs from it in size or modification time (a package upgrade changes either). An
    // existing copy is kept when no core is found or the copy cannot be replaced. Raises
    // StateError(missingMessage()) when there is neither.
    QString ensureCopy(const QString &workDir) const;
    // Names both places a user can fix: the packaged file and the PATH.
    QString missingMessage() const;

private:
    QStringList m_packagedFiles;
    QStringList m_searchPath;
};

}  // namespace pelq
