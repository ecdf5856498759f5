#pragma once

#include "platform/linux/desktop_proxy_settings.h"

namespace pelq {

// GNOME's proxy settings (org.gnome.system.proxy), written with "gsettings"; GNOME, Unity,
// Cinnamon, MATE and Budgie read them, and so do GTK programs and browsers on KDE. Values are
// GVariant text, as gsettings prints them, so a value read back compares as text.
class GnomeProxySettings final : public DesktopProxySettings {
public:
    QString name() const override { return QStringLiteral("gnome"); }
    QCoro::Task<std::optional<QString>> unavailableReason(CommandRunner &runner) override;
    QList<ProxyValue> valuesFor(const LocalProxy &proxy) const override;
    QList<ProxyValue> offValues() const override;
    QCoro::Task<std::optional<QString>> read(CommandRunner &runner, ProxyKey key) override;
    QCoro::Task<> write(CommandRunner &runner, ProxyKey key, std::optional<QString> value) override;
};

}  // namespace pelq
