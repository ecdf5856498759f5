#pragma once

#include "domain/models/vpn_server.h"

#include <QCoroTask>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

namespace pelq {

// Gives each server of a fetched list its public address, coordinates and (where the
// subscription named none) a city, from a geo-IP lookup service asked about the server's
// host. Each distinct host is asked once per run, a few at a time: an answer is kept for the
// run, and a host whose lookup failed is not asked again before the next start (a big list of
// unknown hosts would otherwise cost a request per server on every fetch). Never fails.
class ServerGeoService : public QObject {
    Q_OBJECT
public:
    struct GeoResult {
        std::optional<QString> query;  // the address that was looked up
        std::optional<QString> city;
        std::optional<double> lat;
        std::optional<double> lon;
    };
    using Locations = QHash<QString, GeoResult>;  // by host

    // Lookups in flight at once: as many as the connections Qt opens to one HTTP server, so
    // none waits inside the network stack where its time limit would already be running.
    static constexpr int kParallelLookups = 6;
    // Locations that land within this time reach listeners as one batch.
    static constexpr std::chrono::milliseconds kLandingInterval{250};

    // baseUrl: scheme, host and port of the lookup service (default: the build's geo host over
    // plain HTTP). limit: for establishing the connection, sending, and each wait for data.
    explicit ServerGeoService(QUrl baseUrl = defaultBaseUrl(),
                              std::chrono::milliseconds limit = std::chrono::seconds(5), QObject *parent = nullptr);

    static QUrl defaultBaseUrl();

    // The same servers in the same order, each with its host's location once every host not
    // asked yet in this run has been asked. Announces the list first (locating) with what is
    // already known, so it can be shown while the lookups run.
    QCoro::Task<VpnServerList> enrichAll(VpnServerList servers);
    // The servers with the locations this run already knows; no request.
    VpnServerList withKnownLocations(VpnServerList servers) const;

    // Address and coordinates from the result where it has them; the city only where the
    // server has none. Country fields and the name are never touched.
    static VpnServer apply(const VpnServer &server, const GeoResult &result);

    // The lookup address for a host: "/json/" and the host encoded as a URI component.
    QUrl lookupUrl(const QString &host) const;

signals:
    // enrichAll has started on these servers (known locations applied).
    void locating(const pelq::VpnServerList &servers);
    // Locations that have landed since the last batch.
    void located(const pelq::ServerGeoService::Locations &batch);
    // No lookup is queued or in flight any more.
    void settled();

private:
    // Queues the hosts not asked yet and starts workers up to the bound.
    void queueHostsOf(const VpnServerList &servers);
    QCoro::Task<> lookupWorker();
    QCoro::Task<std::optional<GeoResult>> lookup(QString host);
    void flushLanded();

    QUrl m_baseUrl;
    std::chrono::milliseconds m_limit;
    QNetworkAccessManager m_network;
    Locations m_results;
    QSet<QString> m_asked;  // queued, in flight, answered or failed
    QQueue<QString> m_queue;
    int m_workers = 0;
    Locations m_landed;  // not yet announced
    QTimer m_landing;
};

}  // namespace pelq
