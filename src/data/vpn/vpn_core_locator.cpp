/*
 * Finds a VPN core executable, keeps a copy of it in a work directory and finds out which kind of
 * core it is. Control runs from ensureReady through ensureCopy, which calls locate and copies the
 * found file only when the existing copy differs, and then to identify, which runs the copy and
 * reads its version output. The copy gets the same file name whatever was found, so only that
 * output tells Xray from v2ray. Identification results are shared by the whole process, while a
 * locator's own fields are read but not changed after construction.
 */
#include "data/vpn/vpn_core_locator.h"

#include "build_config.h"
#include "core/utils/app_error.h"
#include "data/vpn/vpn_logging.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/outside_endpoints.h"

#include "core/utils/process_waits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

namespace pelq {
namespace {

// Streams the core into place: it may be tens of megabytes.
bool copyCore(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    try {
        AtomicFileWriter out(target);
        QByteArray chunk;
        // Reads 1 MiB at a time. An empty chunk means either the end of the file or a read error,
        // so the error check after the loop must come before commit, or a truncated core would be
        // committed.
        while (!(chunk = in.read(1 << 20)).isEmpty())
            out.write(chunk);
        if (in.error() != QFileDevice::NoError)
            return false;
        out.commit();
    } catch (const FileWriteError &error) {
        qCWarning(lcVpn).noquote() << "cannot copy the core:" << error.displayText();
        return false;
    }
    // Runnable where files carry permission bits, and dated like its source so the next
    // start sees it is current (else it is only copied once more).
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    // Append opens the copy for writing without truncating it, which setFileTime needs. A failure
    // here is only logged, because the contents are already in place.
    QFile copy(target);
    if (!copy.open(QIODevice::Append)
        || !copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime))
        qCWarning(lcVpn) << "cannot date the core copy:" << copy.errorString();
    return true;
}

// Compares size and modification time, not contents: a source of equal size but a newer date is
// copied again. A missing copy is never current.
bool isCurrent(const QFileInfo &copy, const QFileInfo &source)
{
    return copy.isFile() && copy.size() == source.size() && copy.lastModified() == source.lastModified();
}

// The names a core has on the PATH, in the order they are looked for.
const QStringList &searchedNames()
{
    static const QStringList kNames = {build::coreFileName(), QStringLiteral("v2ray")};
    return kNames;
}

// A core prints a few lines; anything that takes longer is not a core worth running.
constexpr std::chrono::seconds kVersionTimeout{5};
constexpr qsizetype kVersionOutputLimit = 4096;

}  // namespace

VpnCoreLocator::VpnCoreLocator(QStringList packagedFiles, QStringList searchPath, std::optional<QString> chosenFile)
    : m_packagedFiles(std::move(packagedFiles)),
      m_searchPath(std::move(searchPath)),
      m_chosenFile(std::move(chosenFile))
{
}

VpnCoreLocator::VpnCoreLocator(const AppPaths &paths)
    : VpnCoreLocator(paths.packagedCoreFiles(), paths.coreSearchPath(), outside::chosenCoreFile())
{
}

// The order is chosen file, packaged files, then search path. A chosen file excludes the rest: if
// it is unreadable the result is empty, with no fallback to another core.
std::optional<VpnCoreLocator::Location> VpnCoreLocator::locate() const
{
    // Copied before it runs, like the packaged file, so neither needs the executable bit.
    if (m_chosenFile) {
        const QFileInfo info(*m_chosenFile);
        if (info.isFile() && info.isReadable())
            return Location{QDir::toNativeSeparators(info.absoluteFilePath()), Source::chosen};
        return std::nullopt;
    }
    for (const QString &file : m_packagedFiles) {
        const QFileInfo info(file);
        if (info.isFile() && info.isReadable())
            return Location{QDir::toNativeSeparators(info.absoluteFilePath()), Source::packaged};
    }
    // findExecutable searches the system PATH when given an empty list, so an empty search path
    // has to end the lookup here.
    if (m_searchPath.isEmpty())
        return std::nullopt;
    for (const QString &name : searchedNames()) {
        const QString found = QStandardPaths::findExecutable(name, m_searchPath);
        if (!found.isEmpty())
            return Location{QDir::toNativeSeparators(found), Source::searchPath};
    }
    return std::nullopt;
}

// Throws StateError only when no usable copy exists. If nothing is found, or copying fails, a copy
// left from an earlier run is returned instead.
QString VpnCoreLocator::ensureCopy(const QString &workDir) const
{
    const QString path = QDir::toNativeSeparators(QDir(workDir).filePath(build::coreFileName()));
    const QFileInfo copy(path);
    const std::optional<Location> found = locate();
    if (!found) {
        if (copy.isFile())
            return path;
        throw StateError(missingMessage());
    }
    if (isCurrent(copy, QFileInfo(found->path)))
        return path;
    qCInfo(lcVpn) << "copying the core from" << found->path;
    if (!copyCore(found->path, path)) {
        if (copy.isFile()) {
            // A copy still in use cannot always be replaced (Windows); the old one still runs.
            qCWarning(lcVpn) << "cannot refresh the core copy; keeping the one in" << workDir;
            return path;
        }
        throw StateError(missingMessage());
    }
    return path;
}

QCoro::Task<CoreBinary> VpnCoreLocator::ensureReady(QString workDir) const
{
    // Kept because the copy's path no longer shows where the core came from, and v2ctl is looked
    // for beside the original.
    const std::optional<Location> found = locate();
    CoreBinary core;
    core.path = ensureCopy(workDir);
    core.info = co_await identify(core.path);
    core.statsTool = core.path;
    if (core.info.kind == CoreInfo::Kind::v2ray) {
        // v2ctl comes with v2ray: beside the found file, else on the PATH.
        const QString beside = found ? QFileInfo(found->path).dir().filePath(QStringLiteral("v2ctl")) : QString();
        core.statsTool = !beside.isEmpty() && QFileInfo(beside).isExecutable()
                             ? beside
                             : QStandardPaths::findExecutable(QStringLiteral("v2ctl"), m_searchPath);
    }
    co_return core;
}

QCoro::Task<CoreInfo> VpnCoreLocator::identify(QString path)
{
    struct Known {
        qint64 size = 0;
        QDateTime modified;
        CoreInfo info;
    };
    static QHash<QString, Known> known;
    const QFileInfo file(path);
    // Size and time belong to the match, so a core replaced under the same path is asked again.
    // The iterator is used before any co_await, while no other call can have changed the hash.
    if (const auto it = known.constFind(path);
        it != known.cend() && it->size == file.size() && it->modified == file.lastModified())
        co_return it->info;

    // Xray reads "-version" as its "version" command too.
    QProcess process;
    process.setProgram(path);
    process.setArguments({QStringLiteral("-version")});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QIODevice::ReadOnly);
    std::optional<CoreInfo> info;
    // Starting and exiting each get 5 seconds. On a timeout info stays empty and the output is not
    // read.
    if (co_await waitForStarted(&process, kVersionTimeout) && co_await waitForExit(&process, kVersionTimeout))
        info = CoreInfo::fromVersionOutput(QString::fromUtf8(process.read(kVersionOutputLimit)));
    // A QProcess must not be destroyed while its program runs, so a hung core is killed and its
    // exit awaited before this coroutine ends.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        co_await waitForExit(&process, kVersionTimeout);
    }
    if (!info) {
        qCWarning(lcVpn) << "the core" << path << "did not name itself; taken for Xray";
        info = CoreInfo{};
    }
    // The fallback is remembered too, so a silent core costs its timeout once per process run,
    // until the file changes.
    known.insert(path, Known{file.size(), file.lastModified(), *info});
    co_return *info;
}

QString VpnCoreLocator::missingMessage() const
{
    if (m_chosenFile)
        return QStringLiteral("Ядро не найдено: файла ") + QDir::toNativeSeparators(*m_chosenFile)
               + QStringLiteral(" из переменной PELQ_CORE нет или его нельзя прочитать.");
    const QString packaged =
        m_packagedFiles.isEmpty() ? QStringLiteral("—") : QDir::toNativeSeparators(m_packagedFiles.first());
    return QStringLiteral("Ядро ") + build::coreFileName()
           + QStringLiteral(" не найдено: его нет ни в папке программы (") + packaged
           + QStringLiteral("), ни в PATH. Переустановите PELQ VPN или установите Xray так, чтобы команда ")
           + build::coreFileName() + QStringLiteral(" была в PATH (или пакет v2ray: apt install v2ray).");
}

}  // namespace pelq
