#pragma once

#include "core/utils/json.h"
#include "domain/models/vpn_engine_type.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pelq {

enum class DnsMode { cloudflare, google, quad9, system };
enum class ConnectionMode { tun, proxy };

QString dnsModeName(DnsMode mode);
// The first value whose name equals the text; cloudflare for anything else.
DnsMode dnsModeFromJson(const Json &value);
QStringList dnsModeNames();
// The two resolvers written into the core configuration (empty for system).
QString dnsPrimaryAddress(DnsMode mode);
QString dnsSecondaryAddress(DnsMode mode);

QString connectionModeName(ConnectionMode mode);
// The first value whose name equals the text; proxy for anything else.
ConnectionMode connectionModeFromJson(const Json &value);

// The user's choices; an immutable value changed only through copyWith.
struct AppSettings {
    QString subscriptionUrl;
    VpnEngineType vpnEngine = VpnEngineType::xrayCore;
    bool autoUpdateSubscription = true;
    int subscriptionRefreshHours = 6;
    bool launchAtStartup = false;
    bool autoConnect = false;
    DnsMode dnsMode = DnsMode::cloudflare;
    ConnectionMode connectionMode = ConnectionMode::proxy;
    bool killSwitch = true;
    bool ipv6Protection = true;
    bool dnsLeakProtection = true;
    bool loggingEnabled = false;

    // Fields that copyWith may replace; absent ones keep their value. The engine and the
    // refresh interval are always copied.
    struct Changes {
        std::optional<bool> autoConnect;
        std::optional<bool> autoUpdateSubscription;
        std::optional<ConnectionMode> connectionMode;
        std::optional<bool> dnsLeakProtection;
        std::optional<DnsMode> dnsMode;
        std::optional<bool> ipv6Protection;
        std::optional<bool> killSwitch;
        std::optional<bool> launchAtStartup;
        std::optional<bool> loggingEnabled;
        std::optional<QString> subscriptionUrl;
    };
    AppSettings copyWith(const Changes &changes) const;

    // The stored object: twelve keys in a fixed order.
    Json toJson() const;
    // Throws TypeError for a present value of the wrong type.
    static AppSettings fromJson(const Json &object);

    bool operator==(const AppSettings &) const = default;
};

}  // namespace pelq
