#pragma once

#include <QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace pelq {

struct PublicIpResult {
    QString ip;
    std::optional<QString> country;

    bool operator==(const PublicIpResult &) const = default;
};

// Asks public web services which address the traffic comes from: through the core's local
// HTTP inbound when a port is given, directly otherwise. Every try uses a fresh client, so no
// connection is reused across tunnels. Never raises.
class PublicIpService {
public:
    struct Endpoint {
        QUrl url;
        std::function<std::optional<PublicIpResult>(const QString &body)> parse;
    };
    struct Options {
        std::chrono::milliseconds connectTimeout{6000};
        // Each of: the request's start, the response head, the whole body.
        std::chrono::milliseconds stepTimeout{8000};
        // Certificates are always verified; tests trust a throw-away CA through this. None:
        // the system's, looked up at the first request (loading TLS costs the start memory).
        std::optional<QSslConfiguration> ssl;
    };

    // The two build-time endpoints, default time limits and trust.
    PublicIpService();
    PublicIpService(QList<Endpoint> endpoints, Options options);
    virtual ~PublicIpService() = default;

    static QList<Endpoint> defaultEndpoints();
    // A geo-IP service answering {"success", "ip", "country"}.
    static Endpoint geoEndpoint(const QUrl &url);
    // An echo service answering {"ip"}.
    static Endpoint echoEndpoint(const QUrl &url);
    static std::optional<PublicIpResult> parseGeo(const QString &body);
    static std::optional<PublicIpResult> parseEcho(const QString &body);

    // The first endpoint's result, in order; nothing when none answers usefully.
    virtual QCoro::Task<std::optional<PublicIpResult>> fetch(std::optional<int> port);

private:
    QCoro::Task<std::optional<PublicIpResult>> tryEndpoint(Endpoint endpoint, std::optional<int> port);

    QList<Endpoint> m_endpoints;
    Options m_options;
};

}  // namespace pelq
