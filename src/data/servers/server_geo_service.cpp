#include "data/servers/server_geo_service.h"

#include "core/utils/http_request.h"
#include "core/utils/json.h"
#include "platform/outside_endpoints.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

namespace pelq {
namespace {

const QString kFields = QStringLiteral("status,message,country,countryCode,city,lat,lon,query");

// The result of a successful answer; nothing for "fail" or a member of the wrong type.
std::optional<ServerGeoService::GeoResult> readAnswer(const QByteArray &body)
{
    const std::optional<Json> answer = json::tryParse(body);
    if (!answer || !answer->is_object())
        return std::nullopt;
    const auto status = answer->find("status");
    if (status == answer->end() || !status->is_string() || status->get<std::string>() != "success")
        return std::nullopt;
    try {
        json::optString(*answer, "countryCode");
        json::optString(*answer, "country");
        ServerGeoService::GeoResult result;
        result.query = json::optString(*answer, "query");
        result.city = json::optString(*answer, "city");
        result.lat = json::optNumber(*answer, "lat");
        result.lon = json::optNumber(*answer, "lon");
        return result;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace

ServerGeoService::ServerGeoService(QUrl baseUrl, std::chrono::milliseconds limit, QObject *parent)
    : QObject(parent),
      m_baseUrl(std::move(baseUrl)),
      m_limit(limit)
{
}

QUrl ServerGeoService::defaultBaseUrl()
{
    return outside::geoLookupUrl();
}

QUrl ServerGeoService::lookupUrl(const QString &host) const
{
    // encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped, so
    // a host can never reach past its own path segment.
    const QByteArray encoded = QUrl::toPercentEncoding(host, "!~*'()");
    QString base = m_baseUrl.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(u'/'))
        base.chop(1);
    QUrl url(base + QStringLiteral("/json/") + QString::fromLatin1(encoded), QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fields"), kFields);
    url.setQuery(query);
    return url;
}

QCoro::Task<VpnServerList> ServerGeoService::enrichAll(VpnServerList servers)
{
    QPointer<ServerGeoService> self(this);
    VpnServerList enriched;
    enriched.reserve(servers.size());
    for (const VpnServer &server : servers) {
        if (!self) {
            enriched.append(server);
            continue;
        }
        VpnServer result = co_await self->enrich(server);
        enriched.append(std::move(result));
    }
    co_return enriched;
}

QCoro::Task<VpnServer> ServerGeoService::enrich(VpnServer server)
{
    QPointer<ServerGeoService> self(this);
    if (const auto cached = m_results.constFind(server.host); cached != m_results.constEnd())
        co_return apply(server, *cached);
    std::optional<GeoResult> result = co_await lookup(server.host);
    if (!result)
        co_return server;
    if (self)
        self->m_results.insert(server.host, *result);
    co_return apply(server, *result);
}

QCoro::Task<std::optional<ServerGeoService::GeoResult>> ServerGeoService::lookup(QString host)
{
    QNetworkRequest request(lookupUrl(host));
    try {
        HttpResponse response = co_await httpGet(m_network, std::move(request), HttpLimits{.idle = m_limit});
        if (response.statusCode < 200 || response.statusCode > 299)
            co_return std::nullopt;
        co_return readAnswer(response.body);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

VpnServer ServerGeoService::apply(const VpnServer &server, const GeoResult &result)
{
    return server.copyWith({
        .city = server.city ? server.city : result.city,
        .ipAddress = result.query,
        .latitude = result.lat,
        .longitude = result.lon,
    });
}

}  // namespace pelq
