#pragma once

#include "platform/linux/desktop_proxy_settings.h"

namespace pelq {

// KDE Plasma's proxy settings: the "Proxy Settings" group of kioslaverc, written with
// "kwriteconfig5" and read with "kreadconfig5"; running KDE programs are told through the
// session bus signal KIO itself listens to.
class KdeProxySettings final : public DesktopProxySettings {
public:
    static constexpr const char *kFile = "kioslaverc";
    static constexpr const char *kGroup = "Proxy Settings";

    QString name() const override { return QStringLiteral("kde"); }
    QCoro::Task<std::optional<QString>> unavailableReason(CommandRunner &runner) override;
    QList<ProxyValue> valuesFor(const LocalProxy &proxy) const override;
    QList<ProxyValue> offValues() const override;
    QCoro::Task<std::optional<QString>> read(CommandRunner &runner, ProxyKey key) override;
    QCoro::Task<> write(CommandRunner &runner, ProxyKey key, std::optional<QString> value) override;
    QCoro::Task<> announce(CommandRunner &runner) override;

    // The arguments of the "dbus-send" run that announces the change.
    static QStringList announceCommand();
};

}  // namespace pelq
