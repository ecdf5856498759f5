#pragma once

#include "data/subscription/xray_remnawave_profile_parser.h"
#include "domain/models/vpn_server.h"

namespace pelq {

// Reads a subscription body in whatever form a panel sends it: share-link lists, base64
// (also nested), Xray JSON profiles, sing-box configurations, Mihomo (Clash) YAML, and JSON
// strings that hold any of these. Every reader runs over the body and each of its base64
// decodings; the results are merged, each id once, first occurrence first.
class RemnawaveFormatParser {
public:
    explicit RemnawaveFormatParser(XrayRemnawaveProfileParser profileParser = {});

    // Never throws.
    VpnServerList parse(const QString &text) const;

private:
    XrayRemnawaveProfileParser m_profileParser;
};

}  // namespace pelq
