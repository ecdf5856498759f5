#pragma once

#include "core/utils/json.h"
#include "domain/models/vpn_server.h"

#include <optional>

namespace pelq {

// Turns whole Xray configurations (one per server, as panels serve them to Xray clients)
// into servers that carry the configuration in xrayProfileJson. Never throws.
class XrayRemnawaveProfileParser {
public:
    // One server per readable profile: a JSON array of profiles, one profile, base64 of
    // either, or several profile objects written one after another.
    VpnServerList parseAll(const QString &text) const;
    // One JSON object text.
    std::optional<VpnServer> parseProfile(const QString &json) const;
    // An already decoded profile; what parseProfile gives for its JSON text.
    std::optional<VpnServer> parseProfile(const Json &profile) const;
};

}  // namespace pelq
