#pragma once

#include "data/vpn/config/xray_outbound.h"

#include <QString>
#include <optional>

namespace pelq {

// The proxy a share link describes (vless, vmess, trojan, ss). Throws FormatException for a
// malformed link of these schemes, and StateError (with a message for the user) for a link
// that cannot become a tunnel at all: other schemes and the placeholder links of profiles.
XrayProxy shareLinkProxy(const QString &link);

// The server of an ss link: the part between "ss://" and its query or name, in either of
// the two forms panels write. Nothing when it is unreadable.
struct ShadowsocksServer {
    QString host;
    int port = 0;
    QString method;
    QString password;
};
std::optional<ShadowsocksServer> readShadowsocksServer(QString main);

}  // namespace pelq
