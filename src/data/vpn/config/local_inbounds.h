#pragma once

#include "core/utils/json.h"
#include "platform/local_proxy.h"

#include <QList>
#include <QString>

namespace pelq::local_inbounds {

// The doors the client opens on loopback in every configuration it writes: the user's
// programs come in through the proxy inbounds, the client reads the counters through the API.
inline constexpr int kSocksPort = 10808;
inline constexpr int kHttpPort = 10809;
inline constexpr int kApiPort = 10085;
inline constexpr const char *kSocksTag = "socks-in";
inline constexpr const char *kHttpTag = "http-in";
inline constexpr const char *kApiTag = "api";
inline constexpr const char *kTunTag = "tun-in";

// The proxy inbounds as the system proxy points at them: HTTP, SOCKS.
inline constexpr LocalProxy kHttpProxy{LocalProxy::Kind::http, kHttpPort};
inline constexpr LocalProxy kSocksProxy{LocalProxy::Kind::socks, kSocksPort};
QList<LocalProxy> systemProxies();
// "HTTP" or "SOCKS": the kind of proxy a program is to be pointed at by hand on port.
QString proxyKindName(int port);

// The SOCKS and HTTP inbounds, then the API inbound.
Json inbounds();
// The TUN inbound of a core that makes its own device, then the API inbound.
Json tunInbounds();
Json apiInbound();
// "HOST:PORT" of the API inbound, for the stats query.
QString apiAddress();

}  // namespace pelq::local_inbounds
