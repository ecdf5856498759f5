/*
 * Builds the inbounds of a configuration and the matching addresses from the constants of the
 * header, so the core listens on the same ports the client later connects to.
 */
#include "data/vpn/config/local_inbounds.h"

namespace pelq::local_inbounds {

Json apiInbound()
{
    // The inbound listens on loopback only, so other machines cannot reach the API.
    return {{"tag", kApiTag},
            {"listen", "127.0.0.1"},
            {"port", kApiPort},
            {"protocol", "dokodemo-door"},
            {"settings", {{"address", "127.0.0.1"}}}};
}

Json inbounds()
{
    return Json::array({
        {{"tag", kSocksTag},
         {"port", kSocksPort},
         {"listen", "127.0.0.1"},
         {"protocol", "socks"},
         {"settings", {{"udp", true}}}},
        {{"tag", kHttpTag}, {"port", kHttpPort}, {"listen", "127.0.0.1"}, {"protocol", "http"}},
        apiInbound(),
    });
}

Json tunInbounds()
{
    // Traffic from the device arrives as bare IP packets; sniffing reads the host name out of
    // HTTP, TLS and QUIC, so rules by domain can still match.
    return Json::array({
        {{"tag", kTunTag},
         {"protocol", "tun"},
         {"settings", {{"name", "pelq0"}, {"MTU", 9000}}},
         {"sniffing", {{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}}}},
        apiInbound(),
    });
}

QList<LocalProxy> systemProxies()
{
    return {kSocksProxy, kHttpProxy};
}

QString proxyKindName(int port)
{
    // 10808 gives "SOCKS"; every other port gives "HTTP".
    return port == kSocksPort ? QStringLiteral("SOCKS") : QStringLiteral("HTTP");
}

QString apiAddress()
{
    return QStringLiteral("127.0.0.1:%1").arg(kApiPort);
}

}  // namespace pelq::local_inbounds
