#pragma once

#include "core/utils/json.h"
#include "data/vpn/config/core_kind.h"
#include "domain/models/app_settings.h"
#include "domain/models/vpn_server.h"

#include <QString>
#include <QStringList>

namespace pelq {

// The one place that writes the configuration the core runs for a server: the client's own
// configuration around the server's outbound (share links, converted sing-box and Mihomo
// entries, flat Xray outbounds), or the provider's own Xray profile adapted; then fitted to
// the core that will run it and checked to tunnel the user's traffic.
class CoreConfig {
public:
    // Throws FormatException for a malformed share link, and StateError (with a message for
    // the user) for a server the core cannot run, a profile that cannot be read, a
    // configuration that would send the user's traffic out directly, or one that needs what
    // the core lacks (naming kNeedsXrayCore).
    static Json build(const VpnServer &server, const AppSettings &settings, const CoreInfo &core);
    // The same as the two-space indented text the core reads.
    static QString text(const VpnServer &server, const AppSettings &settings, const CoreInfo &core);

    // What the core lacks to run the server (see missingCoreFeature); nothing when it can,
    // or when the server cannot be built at all (connecting says why).
    static std::optional<QString> missingCoreFeature(const VpnServer &server, const CoreInfo &core);
    // The settings a server's own profile decides itself; empty for every other server.
    static QStringList settingsTheServerDecides(const VpnServer &server);
};

}  // namespace pelq
