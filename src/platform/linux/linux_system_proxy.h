#pragma once

#include "platform/command_runner.h"
#include "platform/linux/desktop_proxy_settings.h"
#include "platform/system_proxy_backend.h"

#include <chrono>
#include <memory>

namespace pelq {

// The desktop's proxy settings, chosen by XDG_CURRENT_DESKTOP. Before our values go in, the
// user's values of every key they replace are saved to a file; disable puts them back where
// the key still holds our value (a change the user made meanwhile stands) and removes the
// file. A file left by a run that was killed is given back the same way at the next start.
class LinuxSystemProxy final : public SystemProxyBackend {
public:
    struct Desktops {
        // The desktop's own settings first; the switch-on counts as applied by that one.
        QList<std::shared_ptr<DesktopProxySettings>> settings;
        // None when the desktop is one whose programs are known to read the first settings.
        std::optional<QString> unknownDesktop;
    };
    // KDE: kioslaverc, then GNOME's keys for GTK programs and browsers. GNOME, Unity, Cinnamon,
    // MATE, Budgie: GNOME's keys. Any other desktop still gets GNOME's keys (some programs read
    // them anywhere), but no switch-on there is claimed as applied.
    static Desktops desktopsFor(const QString &xdgCurrentDesktop);

    // ours: the inbounds a switch-on may point at, recognised as ours when nothing was saved.
    LinuxSystemProxy(std::shared_ptr<CommandRunner> runner, QString savedStatePath, Desktops desktops,
                     QList<LocalProxy> ours, std::chrono::milliseconds operationLimit = kOperationLimit);

    // The most a switch-on or a give-back waits for the desktop's tools in all, a hung one's
    // own limit aside.
    static constexpr std::chrono::seconds kOperationLimit{20};

    QCoro::Task<SystemProxyResult> enable(const LocalProxy &proxy) override;
    QCoro::Task<> disable() override;
    void disableNow(std::chrono::milliseconds limit) override;

private:
    struct Saved;
    // Our values on one desktop's settings, the user's saved first: whether all read back.
    QCoro::Task<std::optional<QString>> enableOn(CommandRunner &runner, DesktopProxySettings &desktop, LocalProxy proxy,
                                                 Saved &saved);
    QCoro::Task<> restore(CommandRunner &runner);
    // Nothing was saved: off, but only where the settings point at our inbound.
    QCoro::Task<> switchOffOurs(CommandRunner &runner, DesktopProxySettings &desktop);
    std::shared_ptr<DesktopProxySettings> desktopNamed(const QString &name) const;

    std::shared_ptr<CommandRunner> m_runner;
    QString m_savedStatePath;
    Desktops m_desktops;
    QList<LocalProxy> m_ours;
    std::chrono::milliseconds m_operationLimit;
};

}  // namespace pelq
