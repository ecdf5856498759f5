/*
 * Finds the address the outside world sees by asking a list of web endpoints in turn until one
 * gives a usable answer. Each endpoint pairs a URL with the parser for its reply, so fetch() needs
 * no knowledge of the formats. tryEndpoint() makes one request, through the local HTTP proxy or
 * directly, under a timer that is restarted as the request advances. Timeouts, network errors,
 * other statuses and unreadable bodies all end as an empty result, which sends fetch() to the next
 * endpoint.
 */
#include "data/vpn/public_ip_service.h"

#include "core/utils/json.h"
#include "data/vpn/vpn_logging.h"
#include "platform/outside_endpoints.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace pelq {
namespace {

const QByteArray kUserAgent = QByteArrayLiteral("PELQ-VPN/1.0");

// The decoded JSON object of a body; nothing for anything else.
std::optional<Json> jsonObject(const QString &body)
{
    auto document = json::tryParse(body.toUtf8());
    if (!document || !document->is_object())
        return std::nullopt;
    return document;
}

}  // namespace

PublicIpService::PublicIpService() : PublicIpService(defaultEndpoints(), Options{})
{
}

PublicIpService::PublicIpService(QList<Endpoint> endpoints, Options options)
    : m_endpoints(std::move(endpoints)),
      m_options(std::move(options))
{
}

QList<PublicIpService::Endpoint> PublicIpService::defaultEndpoints()
{
    return {geoEndpoint(outside::publicIpPrimaryUrl()), echoEndpoint(outside::publicIpSecondaryUrl())};
}

PublicIpService::Endpoint PublicIpService::geoEndpoint(const QUrl &url)
{
    return {url, &PublicIpService::parseGeo};
}

PublicIpService::Endpoint PublicIpService::echoEndpoint(const QUrl &url)
{
    return {url, &PublicIpService::parseEcho};
}

std::optional<PublicIpResult> PublicIpService::parseGeo(const QString &body)
{
    const auto object = jsonObject(body);
    if (!object)
        return std::nullopt;
    try {
        // Only an explicit false is a refusal; when the key is missing or not a boolean, the ip
        // decides.
        const auto success = object->find("success");
        if (success != object->end() && success->is_boolean() && !success->get<bool>())
            return std::nullopt;
        const auto ip = json::optString(*object, "ip");
        if (!ip)
            return std::nullopt;
        return PublicIpResult{*ip, json::optString(*object, "country")};
    } catch (const std::exception &) {
        return std::nullopt;  // a key of the wrong type
    }
}

std::optional<PublicIpResult> PublicIpService::parseEcho(const QString &body)
{
    const auto object = jsonObject(body);
    if (!object)
        return std::nullopt;
    try {
        const auto ip = json::optString(*object, "ip");
        if (!ip)
            return std::nullopt;
        return PublicIpResult{*ip, std::nullopt};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<PublicIpResult>> PublicIpService::fetch(std::optional<int> port)
{
    // Copied: the service may be replaced while a lookup runs.
    const QList<Endpoint> endpoints = m_endpoints;
    // One at a time, so when every endpoint fails the lookup takes the sum of their waits.
    for (const Endpoint &endpoint : endpoints) {
        std::optional<PublicIpResult> result = co_await tryEndpoint(endpoint, port);
        if (result)
            co_return result;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PublicIpResult>> PublicIpService::tryEndpoint(Endpoint endpoint, std::optional<int> port)
{
    const Options options = m_options;
    // A fresh client per try; going out of scope closes its connections.
    QNetworkAccessManager client;
    // NoProxy is set explicitly, because a client left at its default would follow an
    // application-wide proxy.
    client.setProxy(port ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(*port))
                         : QNetworkProxy(QNetworkProxy::NoProxy));
    // A redirect is not followed; its 3xx status then fails the test for 200 below.
    client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(endpoint.url);
    if (options.ssl)
        request.setSslConfiguration(*options.ssl);
    request.setRawHeader("user-agent", kUserAgent);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // Declared after client, so it is destroyed first; the client would otherwise delete the reply
    // as its child.
    std::unique_ptr<QNetworkReply> reply(client.get(request));
    // One timer for the current step: connecting (and sending), the response head, the body.
    QTimer limit;
    limit.setSingleShot(true);
    QNetworkReply *raw = reply.get();
    // abort() finishes the reply with an error, which ends the wait below, so a timeout takes the
    // same path as a network failure.
    QObject::connect(&limit, &QTimer::timeout, raw, [raw] { raw->abort(); });
    QObject::connect(raw, &QNetworkReply::requestSent, &limit,
                     [&limit, &options] { limit.start(options.stepTimeout); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &limit,
                     [&limit, &options] { limit.start(options.stepTimeout); });
    // With the defaults this allows min(6000, 8000) = 6000 ms until the request is sent, then 8000
    // ms for the head and 8000 ms for the body. Arriving body data does not restart the timer.
    limit.start(std::min(options.connectTimeout, options.stepTimeout));

    co_await qCoro(raw).waitForFinished();
    limit.stop();

    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcVpn) << "public-ip lookup failed:" << reply->errorString();
        co_return std::nullopt;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    // Stateless makes a character cut off at the end of the body an error, instead of keeping it
    // for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString body = decoder.decode(reply->readAll());
    if (decoder.hasError())
        co_return std::nullopt;
    co_return endpoint.parse ? endpoint.parse(body) : std::nullopt;
}

}  // namespace pelq
