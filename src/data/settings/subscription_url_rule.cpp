#include "data/settings/subscription_url_rule.h"

#include "build_config.h"

#include <QUrl>

namespace pelq {
namespace {

constexpr int kAllowedPort = 8888;

}  // namespace

std::optional<QString> subscriptionUrlValidationError(const QString &trimmedText)
{
    if (trimmedText.isEmpty())
        return QStringLiteral("Введите URL подписки");
    const QUrl url(trimmedText, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("Некорректный URL");
    if (url.scheme().toLower() != QStringLiteral("https"))
        return QStringLiteral("Разрешены только адреса по HTTPS");
    const QString allowedHost = build::allowedSubscriptionHost();
    if (url.host().toLower() != allowedHost)
        return QStringLiteral("Разрешён только домен %1").arg(allowedHost);
    if (url.port() != -1 && url.port() != kAllowedPort)
        return QStringLiteral("Разрешён только порт 8888");
    return std::nullopt;
}

QString subscriptionUrlHint()
{
    return QStringLiteral("https://") + build::allowedSubscriptionHost() + QStringLiteral(":8888/...");
}

}  // namespace pelq
