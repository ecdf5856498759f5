/*
 * Copies servers with changes, stores them as JSON and derives the texts shown for them. toJson
 * and fromJson share their keys but treat absent values in two ways: some fields are written as
 * null, others leave their key out. The list functions apply that pair to each entry, and one
 * entry that throws makes the whole read fail. The display methods work their text out from the
 * stored fields at each call, with displayLoadLabel asking isBypass first.
 */
#include "domain/models/vpn_server.h"

#include "core/utils/app_error.h"
#include "core/utils/formatters.h"

namespace pelq {
namespace {

// An absent text becomes an explicit null, so its key stays in the object; an empty text stays an
// empty string and is not mixed up with it.
Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

template <typename T>
Json optionalValue(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

VpnServer VpnServer::copyWith(const Changes &changes) const
{
    VpnServer copy = *this;
    // Assigned only when a value is given, so copyWith can replace a city, an address or a
    // coordinate but cannot remove one.
    if (changes.city)
        copy.city = changes.city;
    if (changes.ipAddress)
        copy.ipAddress = changes.ipAddress;
    if (changes.isFavorite)
        copy.isFavorite = *changes.isFavorite;
    // A measured latency means the server answered, so the mark left by an earlier failed probe
    // has to go with it.
    if (changes.latencyMs) {
        copy.latencyMs = changes.latencyMs;
        copy.unreachable = false;
    }
    // Must come after the latency step to win over it: latencyMs = 40 together with clearLatency
    // ends with no latency and unreachable set.
    if (changes.clearLatency) {
        copy.latencyMs.reset();
        copy.unreachable = true;
    }
    if (changes.latitude)
        copy.latitude = changes.latitude;
    if (changes.longitude)
        copy.longitude = changes.longitude;
    return copy;
}

Json VpnServer::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    object["name"] = toStd(name);
    object["countryCode"] = toStd(countryCode);
    object["countryName"] = optionalText(countryName);
    object["city"] = optionalText(city);
    object["protocol"] = toStd(protocol);
    Json tagList = Json::array();
    for (const QString &tag : tags)
        tagList.push_back(toStd(tag));
    object["tags"] = std::move(tagList);
    object["loadLabel"] = toStd(loadLabel);
    object["latencyMs"] = optionalValue(latencyMs);
    object["shareUri"] = toStd(shareUri);
    object["host"] = toStd(host);
    object["port"] = port;
    object["ipAddress"] = optionalText(ipAddress);
    object["latitude"] = optionalValue(latitude);
    object["longitude"] = optionalValue(longitude);
    // From here on an absent text leaves no key at all, where the optional fields above write
    // null.
    if (xrayProfileJson)
        object["xrayProfileJson"] = toStd(*xrayProfileJson);
    if (singboxProfileJson)
        object["singboxProfileJson"] = toStd(*singboxProfileJson);
    if (xrayOutboundJson)
        object["xrayOutboundJson"] = toStd(*xrayOutboundJson);
    object["isFavorite"] = isFavorite;
    if (unsupportedReason)
        object["unsupportedReason"] = toStd(*unsupportedReason);
    // Written only when true; fromJson reads a missing key as false.
    if (unreachable)
        object["unreachable"] = true;
    return object;
}

VpnServer VpnServer::fromJson(const Json &object)
{
    VpnServer server;
    // The keys id, name, shareUri, host and port are required, and the others fall back or stay
    // absent. The "xx" and "Unknown" fallbacks repeat the header's initialisers and should change
    // together with them.
    server.id = json::requireString(object, "id");
    server.name = json::requireString(object, "name");
    server.countryCode = json::optString(object, "countryCode").value_or(QStringLiteral("xx"));
    server.countryName = json::optString(object, "countryName");
    server.city = json::optString(object, "city");
    server.protocol = json::optString(object, "protocol").value_or(QStringLiteral("Unknown"));
    server.tags = json::optTextList(object, "tags").value_or(QStringList());
    server.loadLabel = json::optString(object, "loadLabel").value_or(QStringLiteral("Unknown"));
    server.latencyMs = json::optInt(object, "latencyMs");
    server.shareUri = json::requireString(object, "shareUri");
    server.host = json::requireString(object, "host");
    server.port = json::requireInt(object, "port");
    server.ipAddress = json::optString(object, "ipAddress");
    server.latitude = json::optNumber(object, "latitude");
    server.longitude = json::optNumber(object, "longitude");
    server.xrayProfileJson = json::optString(object, "xrayProfileJson");
    server.singboxProfileJson = json::optString(object, "singboxProfileJson");
    server.xrayOutboundJson = json::optString(object, "xrayOutboundJson");
    server.isFavorite = json::optBool(object, "isFavorite").value_or(false);
    server.unsupportedReason = json::optString(object, "unsupportedReason");
    server.unreachable = json::optBool(object, "unreachable").value_or(false);
    return server;
}

QString VpnServer::displayLocation() const
{
    // The most exact place known wins: a server with only the country code "de" shows "DE".
    if (city)
        return *city;
    if (countryName)
        return *countryName;
    return countryCode.toUpper();
}

bool VpnServer::isBypass() const
{
    // The tag has to be exactly "bypass", as the list search is case-sensitive, while the Latin
    // label below matches in any case.
    if (tags.contains(QStringLiteral("bypass")))
        return true;
    if (loadLabel == QStringLiteral("ОБХОД") || loadLabel.toLower() == QStringLiteral("bypass"))
        return true;
    // The name is the last thing tried. "без обхода" (without bypass) itself contains "обход", so
    // it must be ruled out separately, or a server named as having no bypass would count as one.
    const QString lowerName = name.toLower();
    return lowerName.contains(QStringLiteral("обход")) && !lowerName.contains(QStringLiteral("без обхода"));
}

QString VpnServer::displayLoadLabel() const
{
    // Asked first, so a server recognised by its tag or name shows the bypass label even when
    // loadLabel holds something else.
    if (isBypass())
        return QStringLiteral("ОБХОД");
    // "Unknown" is what fromJson fills in for a missing label, so it is shown as nothing.
    if (!loadLabel.isEmpty() && loadLabel != QStringLiteral("Unknown"))
        return loadLabel;
    return {};
}

QString VpnServer::latencyLabel() const
{
    return Formatters::latency(latencyMs);
}

Json serversToJson(const VpnServerList &servers)
{
    Json array = Json::array();
    for (const VpnServer &server : servers)
        array.push_back(server.toJson());
    return array;
}

VpnServerList serversFromJson(const Json &array)
{
    // Iterating would not catch a wrong type: a null would pass as an empty list, and an object
    // would have its values walked as if they were entries.
    if (!array.is_array())
        throw TypeError(QStringLiteral("expected a list of servers"));
    VpnServerList servers;
    servers.reserve(static_cast<qsizetype>(array.size()));
    for (const Json &object : array)
        servers.append(VpnServer::fromJson(object));
    return servers;
}

}  // namespace pelq
