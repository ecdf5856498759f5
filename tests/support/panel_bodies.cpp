/*
 * Writes one fixed set of four servers as five kinds of subscription text, with only the addresses
 * and ports supplied by the caller. body() picks the builder, and the builders fill their
 * templates from the constants in the header, so ids, passwords and TLS names agree across
 * formats. Values are inserted without escaping, so the constants and addresses must stay free of
 * quotes and of characters special to URLs, JSON or YAML. No state is kept between calls.
 */
#include "panel_bodies.h"

#include <QByteArray>

namespace pelq::test::panel {
namespace {

QString hostPort(const Endpoint &endpoint)
{
    return endpoint.address + u':' + QString::number(endpoint.port);
}

// "address":"…","port":…
QString jsonServer(const Endpoint &endpoint)
{
    // A list of members without braces, so the caller can put more members into the same object.
    return QStringLiteral(R"("address":"%1","port":%2)").arg(endpoint.address).arg(endpoint.port);
}

// One link per line, with the server's letter after the #. VLESS and Trojan carry the id or
// password as plain text before the @, while Shadowsocks carries the Base64 of method:password.
// Here that is 18 bytes, which encode to 24 characters without = padding.
QString shareLinks(const Servers &servers)
{
    // Concatenated: the links' percent escapes must not meet QString::arg.
    return QStringLiteral("vless://") + kUuidA + u'@' + hostPort(servers.vlessTcp)
           + QStringLiteral("?security=tls&sni=") + kTlsNameA
           + QStringLiteral("&fp=chrome&alpn=h2%2Chttp%2F1.1&type=tcp#A\n") + QStringLiteral("vless://") + kUuidB + u'@'
           + hostPort(servers.vlessWs) + QStringLiteral("?security=tls&sni=") + kTlsNameB
           + QStringLiteral("&type=ws&path=%2Fws&host=") + kTlsNameB + QStringLiteral("#B\n")
           + QStringLiteral("trojan://") + kTrojanPassword + u'@' + hostPort(servers.trojan)
           + QStringLiteral("?security=tls&sni=") + kTlsNameC + QStringLiteral("#C\n") + QStringLiteral("ss://")
           + QString::fromLatin1(QString(kShadowsocksMethod + u':' + kShadowsocksPassword).toUtf8().toBase64()) + u'@'
           + hostPort(servers.shadowsocks) + QStringLiteral("#D\n");
}

// Xray profiles; flat writes each server straight into "settings".
QString xrayProfiles(const Servers &servers, bool flat)
{
    // server and user are member lists without braces; stream is a complete object.
    const auto profile = [flat](const QString &name, const QString &protocol, const QString &server,
                                const QString &user, const QString &stream) {
        // The flat form puts the server's and the user's members side by side in one object. The
        // nested form depends on the protocol: vless goes into vnext with its own users array, the
        // others into servers with the credentials beside the address.
        const QString settings = flat ? u'{' + server + (user.isEmpty() ? QString() : u',' + user) + u'}'
                                 : protocol == u"vless"
                                     ? QStringLiteral(R"({"vnext":[{%1,"users":[{%2}]}]})").arg(server, user)
                                     : QStringLiteral(R"({"servers":[{%1,%2}]})").arg(server, user);
        // The arg() with several arguments fills the markers in one pass, so a % sequence inside
        // an inserted value is not expanded again.
        return QStringLiteral(
                   R"({"remarks":"%1","inbounds":[{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks"},)"
                   R"({"tag":"http","port":10809,"listen":"127.0.0.1","protocol":"http"}],)"
                   R"("outbounds":[{"tag":"proxy","protocol":"%2","settings":%3,"streamSettings":%4},)"
                   R"({"tag":"direct","protocol":"freedom"}],)"
                   R"("routing":{"rules":[{"type":"field","inboundTag":["socks","http"],"outboundTag":"proxy"}]}})")
            .arg(name, protocol, settings, stream);
    };
    // An array of complete client configurations, joined by hand with commas. They share the local
    // ports 10808 and 10809, so two of them cannot listen at the same time.
    return u'['
           + profile(QStringLiteral("A"), QStringLiteral("vless"), jsonServer(servers.vlessTcp),
                     QStringLiteral(R"("id":"%1","encryption":"none")").arg(kUuidA),
                     QStringLiteral(R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"%1",)"
                                    R"("fingerprint":"chrome","alpn":["h2","http/1.1"]}})")
                         .arg(kTlsNameA))
           + u','
           + profile(QStringLiteral("B"), QStringLiteral("vless"), jsonServer(servers.vlessWs),
                     QStringLiteral(R"("id":"%1","encryption":"none")").arg(kUuidB),
                     QStringLiteral(R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"%1"},)"
                                    R"("wsSettings":{"path":"%2","headers":{"Host":"%1"}}})")
                         .arg(kTlsNameB, kWsPath))
           + u','
           + profile(
               QStringLiteral("C"), QStringLiteral("trojan"), jsonServer(servers.trojan),
               QStringLiteral(R"("password":"%1")").arg(kTrojanPassword),
               QStringLiteral(R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"%1"}})").arg(kTlsNameC))
           + u','
           + profile(QStringLiteral("D"), QStringLiteral("shadowsocks"), jsonServer(servers.shadowsocks),
                     QStringLiteral(R"("method":"%1","password":"%2")").arg(kShadowsocksMethod, kShadowsocksPassword),
                     QStringLiteral(R"({"network":"tcp"})"))
           + u']';
}

// The pieces for A to D end with a comma and the fixed tail closes the array, so a new server
// belongs before the tail.
QString singBox(const Servers &servers)
{
    // The port member is called server_port here, so jsonServer() does not fit.
    const auto server = [](const Endpoint &endpoint) {
        return QStringLiteral(R"("server":"%1","server_port":%2)").arg(endpoint.address).arg(endpoint.port);
    };
    return QStringLiteral(R"({"outbounds":[)")
           + QStringLiteral(R"({"type":"vless","tag":"A",%1,"uuid":"%2",)"
                            R"("tls":{"enabled":true,"server_name":"%3","alpn":["h2","http/1.1"],)"
                            R"("utls":{"enabled":true,"fingerprint":"chrome"}}},)")
                 .arg(server(servers.vlessTcp), kUuidA, kTlsNameA)
           + QStringLiteral(R"({"type":"vless","tag":"B",%1,"uuid":"%2","tls":{"enabled":true,"server_name":"%3"},)"
                            R"("transport":{"type":"ws","path":"%4","headers":{"Host":"%3"}}},)")
                 .arg(server(servers.vlessWs), kUuidB, kTlsNameB, kWsPath)
           + QStringLiteral(R"({"type":"trojan","tag":"C",%1,"password":"%2",)"
                            R"("tls":{"enabled":true,"server_name":"%3"}},)")
                 .arg(server(servers.trojan), kTrojanPassword, kTlsNameC)
           + QStringLiteral(R"({"type":"shadowsocks","tag":"D",%1,"method":"%2","password":"%3"},)")
                 .arg(server(servers.shadowsocks), kShadowsocksMethod, kShadowsocksPassword)
           + QStringLiteral(
               R"({"type":"hysteria2","tag":"H","server":"203.0.113.14","server_port":443,"password":"x"},)"
               R"({"type":"direct","tag":"direct"}]})");
}

// A and D are block entries, B and C flow maps. A gives its TLS name as servername, B and C as
// sni, so a reader of this body has to know both keys.
QString mihomo(const Servers &servers)
{
    // For use between the braces of a flow map, on one line.
    const auto at = [](const Endpoint &endpoint) {
        return QStringLiteral("server: %1, port: %2").arg(endpoint.address).arg(endpoint.port);
    };
    // The four spaces line up with the other keys of a block entry; a different indent would
    // change the YAML structure.
    const auto block = [](const Endpoint &endpoint) {
        return QStringLiteral("    server: %1\n    port: %2\n").arg(endpoint.address).arg(endpoint.port);
    };
    // Both entry forms: blocks and inline flow maps.
    return QStringLiteral("proxies:\n  - name: A\n    type: vless\n") + block(servers.vlessTcp)
           + QStringLiteral("    uuid: %1\n    tls: true\n    servername: %2\n"
                            "    client-fingerprint: chrome\n    alpn:\n      - h2\n      - http/1.1\n")
                 .arg(kUuidA, kTlsNameA)
           + QStringLiteral("  - {name: B, type: vless, %1, uuid: %2, tls: true, sni: %3, network: ws,"
                            " ws-opts: {path: %4, headers: {Host: %3}}}\n")
                 .arg(at(servers.vlessWs), kUuidB, kTlsNameB, kWsPath)
           + QStringLiteral("  - {name: C, type: trojan, %1, password: %2, sni: %3}\n")
                 .arg(at(servers.trojan), kTrojanPassword, kTlsNameC)
           + QStringLiteral("  - name: D\n    type: ss\n") + block(servers.shadowsocks)
           + QStringLiteral("    cipher: %1\n    password: %2\nproxy-groups:\n  - name: all\n")
                 .arg(kShadowsocksMethod, kShadowsocksPassword);
}

}  // namespace

Servers documentationServers()
{
    // The last octets .10 to .13 differ so that a test can tell the servers apart; .14 belongs to
    // the hysteria2 entry in singBox().
    return {.vlessTcp = {QStringLiteral("203.0.113.10"), 443},
            .vlessWs = {QStringLiteral("203.0.113.11"), 443},
            .trojan = {QStringLiteral("203.0.113.12"), 443},
            .shadowsocks = {QStringLiteral("203.0.113.13"), 8388}};
}

QString body(BodyKind kind, const Servers &servers)
{
    switch (kind) {
    case BodyKind::shareLinks:
        return shareLinks(servers);
    case BodyKind::xrayProfiles:
        return xrayProfiles(servers, false);
    case BodyKind::xrayFlatProfiles:
        return xrayProfiles(servers, true);
    case BodyKind::singBox:
        return singBox(servers);
    case BodyKind::mihomo:
        return mihomo(servers);
    }
    // Each enumerator returns above, and a value from outside the enum would be undefined
    // behaviour here. Without a default label the compiler can warn when a new kind has no case.
    Q_UNREACHABLE();
}

}  // namespace pelq::test::panel
