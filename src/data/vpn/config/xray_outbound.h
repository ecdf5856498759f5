#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pelq {

namespace json {
class TextWriter;
}

// How a proxy outbound reaches its server: transport and security, whatever the server was
// written in (share link, sing-box, Mihomo). One place turns it into Xray's streamSettings.
struct XrayStream {
    // tcp, ws, grpc, http (HTTP/2), httpupgrade, xhttp; other names are passed on as they are.
    QString network = QStringLiteral("tcp");
    // none, tls or reality.
    QString security = QStringLiteral("none");
    QString serverName;
    std::optional<QString> fingerprint;
    QStringList alpn;
    // Written only when given: the share links' historic form leaves it out.
    std::optional<bool> allowInsecure;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    std::optional<QString> spiderX;
    // ws, httpupgrade, xhttp and http: the request path; ws defaults to "/".
    std::optional<QString> path;
    // ws and httpupgrade: the Host header; http: the first of hosts.
    std::optional<QString> host;
    QStringList hosts;
    std::optional<QString> serviceName;
    // xhttp: the mode the server is fixed to; the core's default when none.
    std::optional<QString> xhttpMode;
    // tcp with an HTTP/1.1 request header in front (Mihomo's "network: http").
    bool httpHeader = false;
    // That header's request paths, the core picking one per request; path alone when empty.
    QStringList paths;
};

// A proxy outbound of a protocol the Xray core runs, in the vnext/servers form every core
// version reads.
struct XrayProxy {
    // vless, vmess, trojan or shadowsocks.
    QString protocol;
    QString address;
    int port = 0;
    QString id;        // vless, vmess
    QString password;  // trojan, shadowsocks
    QString method;    // shadowsocks
    std::optional<QString> flow;
    QString encryption = QStringLiteral("none");  // vless
    int alterId = 0;                              // vmess
    QString vmessSecurity = QStringLiteral("auto");
    XrayStream stream;
};

// The protocols a proxy outbound may have: what the core tunnels rather than sends out itself.
bool isXrayProxyProtocol(const QString &protocol);
// An outbound object of such a protocol, its name in any case (the core reads it so).
bool isXrayProxyOutbound(const Json &outbound);

// The outbound, tagged "proxy", as one value of the text being written.
void writeXrayOutbound(json::TextWriter &out, const XrayProxy &proxy);
// The same as compact text: what the readers store for a converted entry.
QString xrayOutboundText(const XrayProxy &proxy);
// The same outbound as a tree, for the configuration put together around it.
Json xrayOutbound(const XrayProxy &proxy);

}  // namespace pelq
