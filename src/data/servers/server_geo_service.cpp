/*
 * Looks up the location of each distinct host over HTTP and merges the answers into server
 * records. enrichAll queues the hosts not yet in m_asked and starts worker coroutines that drain
 * m_queue. A success goes into m_results, which later lists read, and into m_landed, which is
 * announced when the m_landing timer fires or the last worker ends. The worker that brings
 * m_workers to zero emits settled, which resumes the enrichAll calls waiting on it. These members
 * are shared without locks, so calls belong on the object's own thread.
 */
#include "data/servers/server_geo_service.h"

#include "core/utils/async_primitives.h"
#include "core/utils/http_request.h"
#include "core/utils/json.h"
#include "platform/outside_endpoints.h"

#include <QMetaMethod>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

namespace pelq {
namespace {

// Limits the answer to these members. readAnswer drops an answer without status, so that one must
// stay in the list.
const QString kFields = QStringLiteral("status,message,country,countryCode,city,lat,lon,query");

// The result of a successful answer; nothing for "fail" or a member of the wrong type.
std::optional<ServerGeoService::GeoResult> readAnswer(const QByteArray &body)
{
    const std::optional<Json> answer = json::tryParse(body);
    if (!answer || !answer->is_object())
        return std::nullopt;
    const auto status = answer->find("status");
    // The type is tested first because get throws on a non-string, and this line stands outside
    // the try block.
    if (status == answer->end() || !status->is_string() || status->get<std::string>() != "success")
        return std::nullopt;
    try {
        // Both values are discarded: the calls only make a wrongly typed country member reject the
        // whole answer through the catch below.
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
    m_landing.setSingleShot(true);
    m_landing.setInterval(kLandingInterval);
    connect(&m_landing, &QTimer::timeout, this, &ServerGeoService::flushLanded);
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
    // The base has lost its trailing slashes by now, so exactly one slash precedes "json". A host
    // "a/b" ends up as "/json/a%2Fb", still a single segment.
    QUrl url(base + QStringLiteral("/json/") + QString::fromLatin1(encoded), QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fields"), kFields);
    url.setQuery(query);
    return url;
}

QCoro::Task<VpnServerList> ServerGeoService::enrichAll(VpnServerList servers)
{
    // Turns null if the service is destroyed during the wait, so it must be checked before a
    // member is used after the co_await.
    QPointer<ServerGeoService> self(this);
    // Building the announced list copies servers, so it is skipped when nobody listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&ServerGeoService::locating)))
        emit locating(withKnownLocations(servers));
    // Must run before m_workers is read: when each host was asked earlier and no worker runs,
    // settled would not be emitted and waiting for it would hang.
    queueHostsOf(servers);
    // Also waits for hosts another list queued first: their answers are this list's too.
    if (m_workers > 0)
        co_await waitForSignal(this, &ServerGeoService::settled);
    if (!self)
        co_return servers;
    co_return self->withKnownLocations(std::move(servers));
}

VpnServerList ServerGeoService::withKnownLocations(VpnServerList servers) const
{
    if (m_results.isEmpty())
        return servers;
    for (VpnServer &server : servers) {
        if (const auto known = m_results.constFind(server.host); known != m_results.constEnd())
            server = apply(server, *known);
    }
    return servers;
}

void ServerGeoService::queueHostsOf(const VpnServerList &servers)
{
    for (const VpnServer &server : servers) {
        // Marked when queued, not when answered, so duplicates within a list and hosts of
        // overlapping lists are queued once. Nothing removes the mark, which is why a failed host
        // is not retried.
        if (!m_asked.contains(server.host)) {
            m_asked.insert(server.host);
            m_queue.enqueue(server.host);
        }
    }
    // A worker takes its first host before it waits, so none starts idle.
    while (m_workers < kParallelLookups && !m_queue.isEmpty())
        lookupWorker();
}

QCoro::Task<> ServerGeoService::lookupWorker()
{
    // The wait below can outlive the service. After it even m_workers may be gone, so the
    // coroutine leaves without lowering the count.
    QPointer<ServerGeoService> self(this);
    ++m_workers;
    while (!m_queue.isEmpty()) {
        const QString host = m_queue.dequeue();
        std::optional<GeoResult> result = co_await lookup(host);
        if (!self)
            co_return;
        if (!result)
            continue;
        m_results.insert(host, *result);
        m_landed.insert(host, *result);
        // A running timer is not restarted, so a steady stream of answers cannot postpone the
        // batch: answers at 0, 100 and 240 ms go out together at about 250 ms.
        if (!m_landing.isActive())
            m_landing.start();
    }
    // The last batch is flushed before settled, so listeners have every location before enrichAll
    // resumes.
    if (--m_workers == 0) {
        flushLanded();
        emit settled();
    }
}

void ServerGeoService::flushLanded()
{
    m_landing.stop();
    if (m_landed.isEmpty())
        return;
    // The exchange empties m_landed before listeners run, so whatever lands later starts a new
    // batch.
    emit located(std::exchange(m_landed, {}));
}

// Request errors become an empty result here. An exception reaching lookupWorker would end it
// before it lowered m_workers, and settled would then never be emitted.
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
