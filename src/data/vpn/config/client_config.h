#pragma once

#include "core/utils/json.h"
#include "domain/models/app_settings.h"

namespace pelq {

// The client's own configuration around one proxy outbound (tagged "proxy"): the local
// inbounds, DNS, routing, the direct and block outbounds and the stats API, every setting
// that shapes them applied. Stateless.
Json clientConfig(Json proxyOutbound, const AppSettings &settings);

// Its pieces that a provider's profile gets where it decides nothing itself: the "dns"
// section, and the kill switch's rule sending private ranges to outboundTag.
Json clientDns(const AppSettings &settings);
Json privateRangesRule(const char *outboundTag);

}  // namespace pelq
