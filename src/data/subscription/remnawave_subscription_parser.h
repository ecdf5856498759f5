#pragma once

#include "data/subscription/remnawave_format_parser.h"
#include "data/subscription/subscription_parse_result.h"

#include <QDateTime>

namespace pelq {

// A fetched subscription turned into usable servers plus the subscription's state from the
// "subscription-userinfo" response header (quota and expiry).
class RemnawaveSubscriptionParser {
public:
    explicit RemnawaveSubscriptionParser(RemnawaveFormatParser formatParser = RemnawaveFormatParser());

    // Never throws. A body without usable servers gives none, with the panel's reason when
    // its headers or stub servers give one.
    SubscriptionParseResult parse(const QString &body, const HeaderMap &headers) const;

    // The state the headers describe for a body that gave serverCount servers. now decides
    // whether an expiry lies in the past.
    static SubscriptionInfo subscriptionFromHeaders(const HeaderMap &headers, int serverCount,
                                                    const QDateTime &now = QDateTime::currentDateTime());

private:
    RemnawaveFormatParser m_formatParser;
};

}  // namespace pelq
