#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace pelq {

// Where the program keeps its files and finds its packaged assets.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    // The per-user application-support directory of the program (not created here).
    virtual QString appSupportDir() const = 0;
    // The bytes of a packaged asset, for example "assets/bin/xray"; nothing when it is missing
    // or unreadable.
    virtual std::optional<QByteArray> readAsset(const QString &relativePath) const = 0;
    // The full path of the running executable, as the platform resolves it.
    virtual QString executablePath() const = 0;
};

// The real locations: QStandardPaths for the support directory; assets looked up in the given
// roots in order (by default: next to the executable, then the share folder beside its bin/,
// which a build tree has too).
class StandardAppPaths final : public AppPaths {
public:
    StandardAppPaths();
    explicit StandardAppPaths(QStringList assetRoots, std::optional<QString> supportDir = std::nullopt);

    QString appSupportDir() const override;
    std::optional<QByteArray> readAsset(const QString &relativePath) const override;
    QString executablePath() const override;

    static QStringList defaultAssetRoots();

private:
    QStringList m_assetRoots;
    std::optional<QString> m_supportDir;
};

}  // namespace pelq
