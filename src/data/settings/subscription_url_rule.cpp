/*
 * Checks a subscription address and words the refusal shown to the user. The permitted host is one
 * process-wide string, seeded from the build and replaceable at run time, which both the
 * validation and the hint read.
 */
#include "data/settings/subscription_url_rule.h"

#include "build_config.h"

#include <QUrl>

namespace pelq {
namespace {

constexpr int kAllowedPort = 8888;

QString &allowedHostInUse()
{
    static QString host = build::allowedSubscriptionHost();
    return host;
}

}  // namespace

QString allowedSubscriptionHost()
{
    return allowedHostInUse();
}

void setAllowedSubscriptionHost(const QString &host)
{
    // Stored in lower case because validation lowers the address's host before comparing the two.
    allowedHostInUse() = host.toLower();
}

std::optional<QString> subscriptionUrlValidationError(const QString &trimmedText)
{
    if (trimmedText.isEmpty())
        return QStringLiteral("Введите URL подписки");
    const QUrl url(trimmedText, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("Некорректный URL");
    if (url.scheme().toLower() != QStringLiteral("https"))
        return QStringLiteral("Разрешены только адреса по HTTPS");
    const QString allowedHost = allowedSubscriptionHost();
    if (url.host().toLower() != allowedHost)
        return QStringLiteral("Разрешён только домен %1").arg(allowedHost);
    // port() is -1 when the address names none, so an address without a port passes, as does
    // :8888, while an explicit :443 is refused.
    if (url.port() != -1 && url.port() != kAllowedPort)
        return QStringLiteral("Разрешён только порт 8888");
    return std::nullopt;
}

QString subscriptionUrlHint()
{
    return QStringLiteral("https://") + allowedSubscriptionHost() + QStringLiteral(":8888/...");
}

}  // namespace pelq
