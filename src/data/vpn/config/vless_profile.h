#pragma once

#include <QString>
#include <optional>

namespace pelq {

// The parsed form of a "vless://" share link; an immutable value.
struct VlessProfile {
    QString id;
    QString address;
    int port = 0;
    std::optional<QString> flow;
    QString network = QStringLiteral("tcp");
    QString security = QStringLiteral("none");
    std::optional<QString> sni;
    std::optional<QString> fingerprint;
    std::optional<QString> alpn;  // comma-separated, as in the link
    std::optional<QString> path;
    std::optional<QString> host;
    std::optional<QString> serviceName;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    std::optional<QString> spiderX;
    QString encryption = QStringLiteral("none");
    // xhttp: how requests and responses are carried ("auto", "packet-up", "stream-up", …).
    std::optional<QString> mode;

    // Nothing for a text that is not a usable vless link (no "@", no port, a bad escape).
    // Never throws.
    static std::optional<VlessProfile> fromUri(const QString &uri);

    bool operator==(const VlessProfile &) const = default;
};

}  // namespace pelq
