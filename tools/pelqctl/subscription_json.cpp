/*
 * Turns parsed subscription data into the JSON that subcommands print, with the info object nested
 * beside the server list.
 */
#include "subscription_json.h"

namespace pelqctl {

pelq::Json subscriptionInfoJson(const std::optional<pelq::SubscriptionInfo> &info)
{
    if (!info)
        return nullptr;
    pelq::Json object = pelq::Json::object();
    object["isActive"] = info->isActive;
    // Converted to UTC first, so an expiry of 12:00 at +03:00 prints as 09:00:00.000Z. A missing
    // expiry keeps its key with null.
    object["expiresAt"] = info->expiresAt
                              ? pelq::Json(pelq::toStd(info->expiresAt->toUTC().toString(Qt::ISODateWithMs)))
                              : pelq::Json(nullptr);
    object["serverCount"] = info->serverCount;
    object["rawUserInfo"] = info->rawUserInfo ? pelq::Json(pelq::toStd(*info->rawUserInfo)) : pelq::Json(nullptr);
    return object;
}

pelq::Json subscriptionJson(const pelq::VpnServerList &servers, const std::optional<pelq::SubscriptionInfo> &info)
{
    pelq::Json output = pelq::Json::object();
    output["servers"] = pelq::serversToJson(servers);
    output["info"] = subscriptionInfoJson(info);
    return output;
}

}  // namespace pelqctl
