#pragma once

#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace pelq {

// Response headers as the subscription readers take them: names in lower case, the values
// of a repeated header joined with ",".
using HeaderMap = QHash<QString, QString>;

// Why a panel served no usable server. A panel that will not serve this device still answers
// 200, with stub servers whose names say why and, for device limits, with headers
// ("x-hwid-max-devices-reached", "x-hwid-limit", "x-hwid-not-supported"); an expired
// subscription has its expiry in "subscription-userinfo".
struct PanelRefusal {
    // For the user, in Russian; the fetch's error message.
    QString message;
    // Another client identity gets the same answer, so retrying with one is pointless.
    bool final = true;

    // Judged for a body without usable servers: the headers, the names of the servers the
    // body gave before the stub filter, and the subscription state. Nothing when none of
    // them says why.
    static std::optional<PanelRefusal> find(const HeaderMap &headers, const VpnServerList &unfiltered,
                                            const std::optional<SubscriptionInfo> &info,
                                            const QDateTime &now = QDateTime::currentDateTime());

    bool operator==(const PanelRefusal &) const = default;
};

}  // namespace pelq
