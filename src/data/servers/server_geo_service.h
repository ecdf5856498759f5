#pragma once

#include "domain/models/vpn_server.h"

#include <QCoroTask>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <optional>

namespace pelq {

// Gives each server of a fetched list its public address, coordinates and (where the
// subscription named none) a city, from a geo-IP lookup service asked about the server's
// host. Lookups run one after another; successful ones are kept for the whole run, failed
// ones are asked again the next time their host comes up. Never fails.
class ServerGeoService : public QObject {
    Q_OBJECT
public:
    struct GeoResult {
        std::optional<QString> query;  // the address that was looked up
        std::optional<QString> city;
        std::optional<double> lat;
        std::optional<double> lon;
    };

    // baseUrl: scheme, host and port of the lookup service (default: the build's geo host over
    // plain HTTP). limit: for establishing the connection, sending, and each wait for data.
    explicit ServerGeoService(QUrl baseUrl = defaultBaseUrl(),
                              std::chrono::milliseconds limit = std::chrono::seconds(5), QObject *parent = nullptr);

    static QUrl defaultBaseUrl();

    // The same servers in the same order, each through enrich.
    QCoro::Task<VpnServerList> enrichAll(VpnServerList servers);
    // The server with its lookup applied, or unchanged when the lookup fails.
    QCoro::Task<VpnServer> enrich(VpnServer server);

    // Address and coordinates from the result where it has them; the city only where the
    // server has none. Country fields and the name are never touched.
    static VpnServer apply(const VpnServer &server, const GeoResult &result);

    // The lookup address for a host: "/json/" and the host encoded as a URI component.
    QUrl lookupUrl(const QString &host) const;

private:
    QCoro::Task<std::optional<GeoResult>> lookup(QString host);

    QUrl m_baseUrl;
    std::chrono::milliseconds m_limit;
    QNetworkAccessManager m_network;
    QHash<QString, GeoResult> m_results;
};

}  // namespace pelq
