#pragma once

#include "data/vpn/engines/vpn_engine.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelq {

class AppPaths;

// Where the tunnel core comes from: the file named in PELQ_CORE when set (nothing else then),
// else the copy packaged with the program, then xray on the PATH, then Debian's and Ubuntu's
// v2ray there. The core always runs from a copy in the work directory, so the recorded
// process ids name one file whatever its origin.
class VpnCoreLocator {
public:
    enum class Source { chosen, packaged, searchPath };
    struct Location {
        QString path;
        Source source = Source::packaged;
    };

    VpnCoreLocator(QStringList packagedFiles, QStringList searchPath, std::optional<QString> chosenFile = std::nullopt);
    explicit VpnCoreLocator(const AppPaths &paths);

    std::optional<Location> locate() const;
    // The core in workDir, copied there from the located one when the copy is missing or
    // differs from it in size or modification time (a package upgrade changes either). An
    // existing copy is kept when no core is found or the copy cannot be replaced. Raises
    // StateError(missingMessage()) when there is neither.
    QString ensureCopy(const QString &workDir) const;
    // The copy (ensureCopy), what it is, and what reads its counters. Raises what ensureCopy
    // raises.
    QCoro::Task<CoreBinary> ensureReady(QString workDir) const;
    // Names the places a user can fix: the chosen file, else the packaged file and the PATH.
    QString missingMessage() const;

    // What the core file is, from what its "-version" prints; read once per file, path, size
    // and date, in a run. A file whose answer names no known core is taken for Xray, with no
    // version.
    static QCoro::Task<CoreInfo> identify(QString path);

private:
    QStringList m_packagedFiles;
    QStringList m_searchPath;
    std::optional<QString> m_chosenFile;
};

}  // namespace pelq
