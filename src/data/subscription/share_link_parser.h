#pragma once

#include "domain/models/vpn_server.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <optional>

namespace pelq {

// Reads one share link (vless, vmess, trojan, ss) into a server: address, port, display
// name with country and city, tags, load and protocol labels. What cannot be read gives
// nothing; parse never throws.
class ShareLinkParser {
public:
    static std::optional<VpnServer> parse(const QString &link);
};

// Remembers what ShareLinkParser::parse gave for each link, for readers that meet the same
// links again in several decodings of one body.
class ShareLinkCache {
public:
    const std::optional<VpnServer> &parse(const QString &link);

private:
    struct Result {
        bool parsed = false;
        std::optional<VpnServer> server;
    };
    QHash<QString, Result> m_results;
};

}  // namespace pelq
