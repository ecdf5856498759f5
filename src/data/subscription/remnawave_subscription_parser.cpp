#include "data/subscription/remnawave_subscription_parser.h"

#include "core/utils/text.h"
#include "data/subscription/subscription_server_filter.h"

namespace pelq {
namespace {

// Unix time in seconds, or in milliseconds when above 10^12; nothing for 0 or less and for
// instants outside the years 2000 to 2200.
std::optional<QDateTime> parseExpire(std::optional<qint64> value)
{
    constexpr qint64 kMillisecondsAbove = 1'000'000'000'000;
    // The largest instant a date-time holds (100,000,000 days either side of the epoch).
    constexpr qint64 kLargestMilliseconds = 8'640'000'000'000'000;
    if (!value || *value <= 0)
        return std::nullopt;
    const qint64 milliseconds = *value > kMillisecondsAbove ? *value : *value * 1000;
    if (milliseconds > kLargestMilliseconds)
        return std::nullopt;
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
    const int year = expiry.date().year();
    if (!expiry.isValid() || year < 2000 || year > 2200)
        return std::nullopt;
    return expiry;
}

}  // namespace

RemnawaveSubscriptionParser::RemnawaveSubscriptionParser(RemnawaveFormatParser formatParser)
    : m_formatParser(std::move(formatParser))
{
}

SubscriptionParseResult RemnawaveSubscriptionParser::parse(const QString &body, const HeaderMap &headers) const
{
    if (text::trimmedView(body).isEmpty()) {
        SubscriptionParseResult result;
        // A refusing panel may send its headers without a body.
        result.refusal = PanelRefusal::find(headers, {}, subscriptionFromHeaders(headers, 0));
        return result;
    }
    SubscriptionParseResult result;
    // Filtered where it lies: a list still shared with another would be copied server by
    // server. Only a body without a usable server needs all it gave, to tell why.
    VpnServerList servers = m_formatParser.parse(body);
    const bool anyUsable = SubscriptionServerFilter::filterInPlace(servers);
    if (anyUsable)
        result.servers = std::move(servers);
    result.info = subscriptionFromHeaders(headers, static_cast<int>(result.servers.size()));
    if (!anyUsable)
        result.refusal = PanelRefusal::find(headers, servers, result.info);
    return result;
}

SubscriptionInfo RemnawaveSubscriptionParser::subscriptionFromHeaders(const HeaderMap &headers, int serverCount,
                                                                      const QDateTime &now)
{
    SubscriptionInfo info;
    info.serverCount = serverCount;
    auto value = headers.constFind(QStringLiteral("subscription-userinfo"));
    if (value == headers.constEnd())
        value = headers.constFind(QStringLiteral("Subscription-Userinfo"));
    if (value == headers.constEnd()) {
        info.isActive = serverCount > 0;
        return info;
    }

    QHash<QString, QString> fields;
    for (const QStringView piece : QStringView(*value).split(u';')) {
        const QList<QStringView> parts = text::trimmedView(piece).split(u'=');
        if (parts.size() == 2)
            fields.insert(text::trimmed(parts[0]), text::trimmed(parts[1]));
    }
    const auto expire = fields.constFind(QStringLiteral("expire"));
    info.expiresAt = parseExpire(expire == fields.constEnd() ? std::nullopt : text::parseDecimal(*expire));
    info.isActive = !info.expiresAt || *info.expiresAt > now;
    info.rawUserInfo = *value;
    return info;
}

}  // namespace pelq
