#pragma once

#include <QString>

namespace pelq::test {

// The same four servers (A: VLESS TCP+TLS with Vision, B: VLESS WS+TLS, C: Trojan with its
// certificate's name in "sni", D: Shadowsocks AEAD) written as each kind of body a panel
// sends. Tests pick where the servers listen; what they are is fixed here, so a core that
// serves them can be set up from the same constants.
namespace panel {

inline const QString kUuidA = QStringLiteral("aaaaaaaa-1111-4111-8111-111111111111");
inline const QString kUuidB = QStringLiteral("bbbbbbbb-2222-4222-8222-222222222222");
inline const QString kTlsNameA = QStringLiteral("a.example.com");
inline const QString kTlsNameB = QStringLiteral("b.example.com");
inline const QString kTlsNameC = QStringLiteral("c.example.com");
inline const QString kWsPath = QStringLiteral("/ws");
inline const QString kTrojanPassword = QStringLiteral("secret");
inline const QString kShadowsocksMethod = QStringLiteral("aes-256-gcm");
inline const QString kShadowsocksPassword = QStringLiteral("sspass");

struct Endpoint {
    QString address;
    int port = 0;
};

struct Servers {
    Endpoint vlessTcp;
    Endpoint vlessWs;
    Endpoint trojan;
    Endpoint shadowsocks;
};

// Documentation addresses: for tests whose core does not reach the servers.
Servers documentationServers();

enum class BodyKind { shareLinks, xrayProfiles, xrayFlatProfiles, singBox, mihomo };

// Each server is named by its letter; sing-box adds a hysteria2 server "H" the Xray core cannot
// run, and Mihomo a proxy group.
QString body(BodyKind kind, const Servers &servers);

}  // namespace panel
}  // namespace pelq::test
