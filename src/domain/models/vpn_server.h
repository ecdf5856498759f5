#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pelq {

// One server as the whole program knows it; an immutable value changed only through copyWith.
// Servers are compared by id wherever the program looks for "the same server".
struct VpnServer {
    QString id;
    QString name;
    QString countryCode = QStringLiteral("xx");
    std::optional<QString> countryName;
    std::optional<QString> city;
    QString protocol = QStringLiteral("Unknown");
    QStringList tags;
    QString loadLabel = QStringLiteral("Unknown");
    std::optional<int> latencyMs;
    QString shareUri;
    QString host;
    int port = 0;
    std::optional<QString> ipAddress;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> xrayProfileJson;
    std::optional<QString> singboxProfileJson;
    // The Xray outbound the client made of a sing-box or Mihomo entry, compact JSON; the
    // client writes the configuration around it.
    std::optional<QString> xrayOutboundJson;
    bool isFavorite = false;
    // Why the Xray core cannot run this server (a type or plugin it lacks), in the words the
    // user sees; such a server is listed but never chosen or connected.
    std::optional<QString> unsupportedReason;
    // The last probe got no answer; false while unprobed and once a latency lands.
    bool unreachable = false;

    // A given value replaces the field, an absent one keeps it; clearLatency wins over latencyMs.
    // A latency marks the server reachable, clearLatency unreachable.
    struct Changes {
        std::optional<QString> city;
        bool clearLatency = false;
        std::optional<QString> ipAddress;
        std::optional<bool> isFavorite;
        std::optional<int> latencyMs;
        std::optional<double> latitude;
        std::optional<double> longitude;
    };
    VpnServer copyWith(const Changes &changes) const;

    Json toJson() const;
    // Throws TypeError for a missing required key or a value of the wrong type.
    static VpnServer fromJson(const Json &object);

    QString displayLocation() const;
    QString displayLoadLabel() const;
    bool isBypass() const;
    QString latencyLabel() const;
    bool hasXrayProfile() const { return xrayProfileJson && !xrayProfileJson->isEmpty(); }
    bool hasSingboxProfile() const { return singboxProfileJson && !singboxProfileJson->isEmpty(); }
    bool hasXrayOutbound() const { return xrayOutboundJson && !xrayOutboundJson->isEmpty(); }
    bool isSupported() const { return !unsupportedReason; }

    bool operator==(const VpnServer &) const = default;
};

using VpnServerList = QList<VpnServer>;

Json serversToJson(const VpnServerList &servers);
VpnServerList serversFromJson(const Json &array);

}  // namespace pelq
