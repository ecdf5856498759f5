#pragma once

#include "core/utils/json.h"
#include "domain/models/app_settings.h"
#include "domain/models/vpn_server.h"

#include <QString>

namespace pelq {

// Turns a server known only by its share link into the whole Xray configuration: the
// inbounds of the connection mode, the proxy outbound, DNS, routing and the stats API the
// client polls. Stateless.
class XrayConfigBuilder {
public:
    // Two-space indented JSON. Throws FormatException for a malformed vless, vmess or trojan
    // link, and StateError (with a message for the user) for a link that cannot become a
    // tunnel at all: other schemes and the placeholder links of profile servers.
    QString build(const VpnServer &server, const AppSettings &settings) const;

    Json buildOutbound(const VpnServer &server) const;
    Json vlessOutbound(const QString &uri) const;
    Json vmessOutbound(const QString &uri) const;
    Json trojanOutbound(const QString &uri) const;
    Json dnsServers(const AppSettings &settings) const;
    Json routing(const AppSettings &settings) const;
};

}  // namespace pelq
