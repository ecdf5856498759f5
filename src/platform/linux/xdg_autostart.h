#pragma once

#include "platform/launch_at_login.h"

#include <QString>

namespace pelq {

// An XDG autostart entry ("pelq-vpn.desktop" in the user's autostart folder) that runs the
// executable with --hidden.
class XdgAutostart final : public LaunchAtLogin {
public:
    static constexpr const char *kFileName = "pelq-vpn.desktop";

    // autostartDir: by default the user's configuration folder + "autostart".
    explicit XdgAutostart(QString executablePath, QString autostartDir = defaultAutostartDir());

    // Raises AppError "FileSystemException" when the entry cannot be written or removed (a
    // FileWriteError for a write, which leaves any earlier entry as it was).
    QCoro::Task<> setEnabled(bool enabled) override;

    QString entryPath() const;
    // The entry's text: Exec holds the path quoted and escaped as the Desktop Entry rules ask,
    // then --hidden.
    static QString entryText(const QString &executablePath);
    static QString defaultAutostartDir();

private:
    QString m_executablePath;
    QString m_autostartDir;
};

}  // namespace pelq
