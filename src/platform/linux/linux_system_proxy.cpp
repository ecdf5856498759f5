/*
 * Points the desktop's proxy settings at a local proxy and later puts the user's own values back.
 * Switching on reads the current values, stores them in a file, and only then writes, announces
 * and reads back. Restoring loads that file, writes back the values whose keys still hold ours,
 * and stores again what could not be given back. The file is the only record shared by the two, so
 * a restore can also follow a switch-on from an earlier run. The desktop objects get their
 * CommandRunner per call: the one given at construction under a common deadline, or a blocking one
 * for the last moment.
 */
#include "platform/linux/linux_system_proxy.h"

#include "core/utils/app_error.h"
#include "platform/atomic_file.h"
#include "platform/linux/gnome_system_proxy.h"
#include "platform/linux/kde_system_proxy.h"
#include "platform/process_command_runner.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace pelq {

// One replaced setting: the user's value (none: the key was not set) and ours.
struct SavedSetting {
    QString desktop;
    ProxyKey key;
    std::optional<QString> saved;
    QString ours;
};

struct LinuxSystemProxy::Saved {
    QList<SavedSetting> settings;

    // The pointer goes into the list itself, so it must not be used after a later append to
    // settings.
    SavedSetting *find(const QString &desktop, const ProxyKey &key)
    {
        for (SavedSetting &setting : settings) {
            if (setting.desktop == desktop && setting.key == key)
                return &setting;
        }
        return nullptr;
    }

    // The user's values can be long (a no-proxy list of thousands of hosts), but never this
    // long: a larger file is not read, and none this large is written.
    static constexpr qint64 kSizeLimit = 16 * 1024 * 1024;

    // A file that cannot be read is kept aside, never overwritten: it may be all that is left
    // of the user's values.
    static Saved load(const QString &path)
    {
        Saved state;
        QFile file(path);
        // A file that cannot be opened, usually because there is none, gives an empty state and
        // stays where it is.
        if (!file.open(QIODevice::ReadOnly))
            return state;
        // An oversized file gives an empty document and so ends like one that does not parse: no
        // settings, and a rename below.
        const QJsonDocument document =
            file.size() <= kSizeLimit ? QJsonDocument::fromJson(file.read(kSizeLimit)) : QJsonDocument();
        file.close();
        for (const QJsonValue item : document.object().value(QLatin1String("settings")).toArray()) {
            const QJsonObject entry = item.toObject();
            SavedSetting setting{
                entry.value(QLatin1String("desktop")).toString(),
                {entry.value(QLatin1String("group")).toString(), entry.value(QLatin1String("key")).toString()},
                std::nullopt,
                entry.value(QLatin1String("ours")).toString()};
            // A JSON null stands for a key the user had not set and stays nullopt; an empty string
            // is a value of its own.
            if (entry.value(QLatin1String("saved")).isString())
                setting.saved = entry.value(QLatin1String("saved")).toString();
            // An entry without desktop, group or key cannot be matched to a setting; it is dropped
            // and the others still count.
            if (!setting.desktop.isEmpty() && !setting.key.group.isEmpty() && !setting.key.key.isEmpty())
                state.settings.append(setting);
        }
        // store removes the file rather than write an empty list, so a file without one usable
        // entry is taken as damaged.
        if (state.settings.isEmpty()) {
            const QString keptAs = damagedCopyPath(path);
            qWarning() << "the saved proxy settings in" << path << "are unreadable; kept as" << keptAs;
            QFile::rename(path, keptAs);
        }
        return state;
    }

    // Raises FileWriteError.
    void store(const QString &path) const
    {
        if (settings.isEmpty()) {
            QFile::remove(path);
            return;
        }
        QDir().mkpath(QFileInfo(path).path());
        QJsonArray entries;
        for (const SavedSetting &setting : settings) {
            entries.append(QJsonObject{
                {QStringLiteral("desktop"), setting.desktop},
                {QStringLiteral("group"), setting.key.group},
                {QStringLiteral("key"), setting.key.key},
                {QStringLiteral("saved"), setting.saved ? QJsonValue(*setting.saved) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("ours"), setting.ours}});
        }
        const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("settings"), entries}}).toJson();
        // load turns away a file above the limit, so writing one would lose the user's values for
        // the restore. The throw also stops enableOn before its first write to the desktop.
        if (bytes.size() > kSizeLimit)
            throw FileWriteError(path, QStringLiteral("the values to save are larger than %1 bytes").arg(kSizeLimit),
                                 false);
        writeFileAtomically(path, bytes);
    }
};

namespace {

// One switch-on or give-back as a whole within a time limit: a settings tool that hangs (its
// D-Bus or dconf stuck) would otherwise hold the next dozen commands to the runner's limit
// each. Past the limit every command fails at once.
class TimeBoundRunner final : public CommandRunner {
public:
    // The clock starts at construction, so each operation needs a runner of its own.
    TimeBoundRunner(std::shared_ptr<CommandRunner> inner, std::chrono::milliseconds limit)
        : m_inner(std::move(inner)),
          m_deadline(limit)
    {
    }

    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override
    {
        // Only the start is checked: with a limit of 20 s, a command begun at 19 s still runs up
        // to the inner runner's own limit, and one at 21 s is not started.
        if (m_deadline.hasExpired())
            throw AppError(QStringLiteral("ProcessException"), QStringLiteral("%1: out of time").arg(program));
        co_return co_await m_inner->run(std::move(program), std::move(arguments));
    }

private:
    std::shared_ptr<CommandRunner> m_inner;
    QDeadlineTimer m_deadline;
};

}  // namespace

// Turns a crash or a nonzero exit code into an exception, so callers get either the tool's output
// or a throw and need no check of their own.
QCoro::Task<QString> runSettingsTool(CommandRunner &runner, QString program, QStringList arguments)
{
    const CommandResult result = co_await runner.run(program, arguments);
    if (result.crashed || result.exitCode != 0)
        throw AppError(QStringLiteral("ProcessException"),
                       QStringLiteral("%1 %2 failed with %3").arg(program, arguments.value(0)).arg(result.exitCode));
    QString output = QString::fromUtf8(result.standardOutput);
    // Only line ends go, so "none\r\n" gives "none"; trailing spaces may belong to the value and
    // stay.
    while (output.endsWith(QLatin1Char('\n')) || output.endsWith(QLatin1Char('\r')))
        output.chop(1);
    co_return output;
}

// The names are compared whole and without regard to case. "ubuntu:GNOME" gives GNOME's settings
// alone, "KDE" gives KDE's and then GNOME's, and "XFCE" gives GNOME's with unknownDesktop set to
// "XFCE".
LinuxSystemProxy::Desktops LinuxSystemProxy::desktopsFor(const QString &xdgCurrentDesktop)
{
    static const QStringList gnomeFamily = {QStringLiteral("GNOME"),    QStringLiteral("Unity"),
                                            QStringLiteral("Cinnamon"), QStringLiteral("X-Cinnamon"),
                                            QStringLiteral("MATE"),     QStringLiteral("Budgie")};
    const QStringList names = xdgCurrentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto named = [&names](const QString &wanted) {
        return std::any_of(names.begin(), names.end(),
                           [&wanted](const QString &name) { return name.compare(wanted, Qt::CaseInsensitive) == 0; });
    };
    Desktops desktops;
    if (named(QStringLiteral("KDE")))
        desktops.settings.append(std::make_shared<KdeProxySettings>());
    desktops.settings.append(std::make_shared<GnomeProxySettings>());
    // GNOME's settings are in the list in any case, so a size of 1 means that KDE was not named.
    if (desktops.settings.size() == 1 && std::none_of(gnomeFamily.begin(), gnomeFamily.end(), named))
        desktops.unknownDesktop = xdgCurrentDesktop.isEmpty() ? QStringLiteral("(not set)") : xdgCurrentDesktop;
    return desktops;
}

LinuxSystemProxy::LinuxSystemProxy(std::shared_ptr<CommandRunner> runner, QString savedStatePath, Desktops desktops,
                                   QList<LocalProxy> ours, std::chrono::milliseconds operationLimit)
    : m_runner(std::move(runner)),
      m_savedStatePath(std::move(savedStatePath)),
      m_desktops(std::move(desktops)),
      m_ours(std::move(ours)),
      m_operationLimit(operationLimit)
{
}

// Gives null for a name this session has no settings for; restore depends on that to keep such
// entries.
std::shared_ptr<DesktopProxySettings> LinuxSystemProxy::desktopNamed(const QString &name) const
{
    for (const std::shared_ptr<DesktopProxySettings> &desktop : m_desktops.settings) {
        if (desktop->name() == name)
            return desktop;
    }
    return nullptr;
}

// proxy is a reference used again after suspensions, so the caller has to keep it alive until the
// task is done.
QCoro::Task<SystemProxyResult> LinuxSystemProxy::enable(const LocalProxy &proxy)
{
    // One deadline covers all the desktops in the list: time spent on the first is gone for the
    // next.
    auto runner = std::make_shared<TimeBoundRunner>(m_runner, m_operationLimit);
    // A file still here belongs to this session (a reconnect) or to one that was killed: its
    // values are the user's, and they stay the ones to give back.
    Saved saved = Saved::load(m_savedStatePath);
    SystemProxyResult result;
    for (qsizetype i = 0; i < m_desktops.settings.size(); ++i) {
        std::shared_ptr<DesktopProxySettings> desktop = m_desktops.settings[i];
        const std::optional<QString> failure = co_await enableOn(*runner, *desktop, proxy, saved);
        if (failure)
            qWarning().noquote() << "system proxy on" << desktop->name() << "not applied:" << *failure;
        // On KDE a refused GNOME write leaves applied true. On an unknown desktop applied stays
        // false even when every value reads back, and detail says why.
        if (i == 0) {
            result.applied = !failure && !m_desktops.unknownDesktop;
            if (failure)
                result.detail = *failure;
            else if (m_desktops.unknownDesktop)
                result.detail = QStringLiteral("unknown desktop %1").arg(*m_desktops.unknownDesktop);
        }
    }
    if (m_desktops.settings.isEmpty())
        result.detail = QStringLiteral("no desktop settings");
    co_return result;
}

// Returns nullopt on success and otherwise the reason. The order is fixed: read everything, save,
// write, announce, read back, so that a failure up to the save leaves the desktop's settings as
// they were.
QCoro::Task<std::optional<QString>> LinuxSystemProxy::enableOn(CommandRunner &runner, DesktopProxySettings &desktop,
                                                               LocalProxy proxy, Saved &saved)
{
    if (std::optional<QString> reason = co_await desktop.unavailableReason(runner))
        co_return reason;
    const QList<ProxyValue> values = desktop.valuesFor(proxy);
    try {
        QList<std::optional<QString>> current;
        bool anySaved = false;
        bool pointsAtUs = true;
        for (const ProxyValue &value : values) {
            // current gets one item per value, in the same order; the loop below pairs them by
            // index.
            current.append(co_await desktop.read(runner, value.key));
            anySaved = anySaved || saved.find(desktop.name(), value.key);
            // Values that are not identifying have no say here. With no identifying value at all
            // this would stay true for any settings, so valuesFor has to mark at least one.
            pointsAtUs = pointsAtUs && (!value.identifying || current.last() == value.value);
        }
        // Our proxy is on with nothing saved (the file was lost): the user's values are not
        // known, so the proxy goes off afterwards, as at a start with nothing saved.
        const bool leftOver = !anySaved && pointsAtUs;
        const QList<ProxyValue> offValues = desktop.offValues();
        for (qsizetype i = 0; i < values.size(); ++i) {
            const ProxyValue &value = values[i];
            if (SavedSetting *known = saved.find(desktop.name(), value.key)) {
                // A reconnect, or a session that was killed: a value other than the one we
                // wrote then is the user's, set since.
                if (current[i] != known->ours)
                    known->saved = current[i];
                // Must come after the comparison above, which needs the value written last time.
                // The new proxy may have another port, and restore compares the key with this
                // field.
                known->ours = value.value;
            } else if (!leftOver) {
                saved.settings.append({desktop.name(), value.key, current[i], value.value});
            } else {
                const auto off = std::find_if(offValues.begin(), offValues.end(),
                                              [&value](const ProxyValue &each) { return each.key == value.key; });
                // A key without an off value gets no entry, so a restore will leave it alone.
                if (off != offValues.end())
                    saved.settings.append({desktop.name(), value.key, off->value, value.value});
            }
        }
        // Nothing is changed that could not be given back.
        saved.store(m_savedStatePath);
    } catch (const std::exception &error) {
        // A failed read ends here as well as a failed save; no setting has been written yet.
        co_return QStringLiteral("the user's settings could not be saved: %1").arg(QString::fromUtf8(error.what()));
    }
    // C++ allows no co_await inside a catch block, so the reason is kept here and returned after
    // the announcement.
    std::optional<QString> refused;
    try {
        // The first refusal ends the loop and the later values are not written. The saved file
        // stays, so a restore can still take back those that were.
        for (const ProxyValue &value : values)
            co_await desktop.write(runner, value.key, value.value);
    } catch (const std::exception &) {
        refused = QStringLiteral("write refused: %1").arg(displayTextOf(std::current_exception()));
    }
    // Also after a refusal: the writes before it stand.
    co_await desktop.announce(runner);
    if (refused)
        co_return refused;
    // A write that raised nothing is not taken as proof: each key has to hold exactly the value
    // asked for, and an unset key counts as a mismatch.
    try {
        for (const ProxyValue &value : values) {
            const std::optional<QString> readBack = co_await desktop.read(runner, value.key);
            if (readBack != value.value)
                co_return QStringLiteral("%1 %2 reads back as %3")
                    .arg(value.key.group, value.key.key, readBack.value_or(QStringLiteral("(not set)")));
        }
    } catch (const std::exception &) {
        co_return QStringLiteral("read-back failed: %1").arg(displayTextOf(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<> LinuxSystemProxy::disable()
{
    auto runner = std::make_shared<TimeBoundRunner>(m_runner, m_operationLimit);
    co_await restore(*runner);
}

void LinuxSystemProxy::disableNow(std::chrono::milliseconds limit)
{
    // m_runner and m_operationLimit play no part here; limit alone bounds the commands, all of
    // them together.
    BlockingCommandRunner runner(limit);
    // Every command finishes before run returns, so the whole restore is done on return.
    QCoro::Task<> restoring = restore(runner);
    // True only if a desktop's method suspended on something other than the runner, which would
    // break the rule that the restore is done on return.
    if (!restoring.isReady())
        qWarning() << "the last-moment proxy restore did not finish";
}

QCoro::Task<> LinuxSystemProxy::restore(CommandRunner &runner)
{
    Saved saved = Saved::load(m_savedStatePath);
    if (saved.settings.isEmpty()) {
        for (const std::shared_ptr<DesktopProxySettings> &desktop : m_desktops.settings)
            co_await switchOffOurs(runner, *desktop);
        QFile::remove(m_savedStatePath);
        co_return;
    }
    // Collects what is still owed to the user. Stored at the end, it replaces the file, or removes
    // it when nothing is left.
    Saved left;
    QStringList touched;
    // Backwards: what switched the proxy on (the mode, the type) goes back first.
    for (auto it = saved.settings.crbegin(); it != saved.settings.crend(); ++it) {
        const SavedSetting &setting = *it;
        std::shared_ptr<DesktopProxySettings> desktop = desktopNamed(setting.desktop);
        if (!desktop) {
            // Saved on another desktop session: kept for a start there.
            left.settings.prepend(setting);
            continue;
        }
        try {
            // A key that no longer holds our value is not written, yet counts as settled and loses
            // its entry. Where the user had no value, nullopt is written.
            if (co_await desktop->read(runner, setting.key) == setting.ours)
                co_await desktop->write(runner, setting.key, setting.saved);
            // Each desktop is listed once, so it gets a single announcement after all its keys
            // instead of one per key.
            if (!touched.contains(desktop->name()))
                touched.append(desktop->name());
        } catch (const std::exception &) {
            qWarning().noquote() << "the user's proxy setting" << setting.key.group << setting.key.key
                                 << "was not given back:" << displayTextOf(std::current_exception());
            left.settings.prepend(setting);
        }
    }
    // These names come from desktops found in the loop above, so the lookup cannot give null.
    for (const QString &name : touched)
        co_await desktopNamed(name)->announce(runner);
    try {
        left.store(m_savedStatePath);
    } catch (const std::exception &) {
        // The earlier file then still stands, and the next restore goes through all its entries
        // again; a key already given back no longer matches ours and is passed over.
        qWarning().noquote() << "saved proxy settings:" << displayTextOf(std::current_exception());
    }
}

QCoro::Task<> LinuxSystemProxy::switchOffOurs(CommandRunner &runner, DesktopProxySettings &desktop)
{
    if (co_await desktop.unavailableReason(runner))
        co_return;
    try {
        for (const LocalProxy &proxy : m_ours) {
            // One differing identifying value rules this inbound out and the next is tried. If
            // m_ours holds an HTTP and then a SOCKS inbound and the desktop points at the second,
            // the first round ends at the mismatch and the second switches it off.
            bool ours = true;
            for (const ProxyValue &value : desktop.valuesFor(proxy)) {
                if (value.identifying && co_await desktop.read(runner, value.key) != value.value) {
                    ours = false;
                    break;
                }
            }
            if (!ours)
                continue;
            for (const ProxyValue &value : desktop.offValues())
                co_await desktop.write(runner, value.key, value.value);
            co_await desktop.announce(runner);
            // offValues does not depend on the inbound, so the first match settles the matter.
            co_return;
        }
    } catch (const std::exception &) {
        qWarning().noquote() << "switching the proxy off on" << desktop.name()
                             << "failed:" << displayTextOf(std::current_exception());
    }
}

}  // namespace pelq
