/*
 * Writes one proxy outbound as JSON, straight into a TextWriter. writeXrayOutbound writes the
 * server and user part and hands the stream to streamSettings, which adds the security block and
 * lets transport add the block of the chosen network. Each helper writes into the value its caller
 * has opened, so every beginObject or beginArray needs its own end in the right order. The tree
 * from xrayOutbound is parsed from the same text, so both forms agree. The protocol tests here are
 * also what the tunnel check uses to tell a proxy from other outbounds.
 */
#include "data/vpn/config/xray_outbound.h"

#include "core/utils/json_writer.h"

namespace pelq {
namespace {

using json::TextWriter;

// Writes a whole array as one value, so the caller must have written the key just before. No
// values give [].
void textList(TextWriter &out, const QStringList &values)
{
    out.beginArray();
    for (const QString &value : values)
        out.text(value);
    out.end();
}

// Only the server name is written in every case; the other keys appear when the stream has a value
// for them, which leaves the core's own defaults in force.
void tlsSettings(TextWriter &out, const XrayStream &stream)
{
    out.beginObject();
    out.key("serverName");
    out.text(stream.serverName);
    // Tests whether a value was given, not what it is: a given false is written as false, and only
    // an unset one is left out.
    if (stream.allowInsecure) {
        out.key("allowInsecure");
        out.boolean(*stream.allowInsecure);
    }
    if (stream.fingerprint) {
        out.key("fingerprint");
        out.text(*stream.fingerprint);
    }
    if (!stream.alpn.isEmpty()) {
        out.key("alpn");
        textList(out, stream.alpn);
    }
    out.end();
}

// Public key and short id keep their keys even without a value, as null and as empty text.
// Fingerprint and spiderX are left out instead.
void realitySettings(TextWriter &out, const XrayStream &stream)
{
    out.beginObject();
    out.key("serverName");
    out.text(stream.serverName);
    out.key("publicKey");
    if (stream.publicKey)
        out.text(*stream.publicKey);
    else
        out.null();
    out.key("shortId");
    out.text(stream.shortId.value_or(QString()));
    if (stream.fingerprint) {
        out.key("fingerprint");
        out.text(*stream.fingerprint);
    }
    if (stream.spiderX) {
        out.key("spiderX");
        out.text(*stream.spiderX);
    }
    out.end();
}

// The list wins over the single host: hosts ["a", "b"] with host "c" gives a and b. An empty
// result tells the callers to leave the key out.
QStringList hostsOf(const XrayStream &stream)
{
    if (!stream.hosts.isEmpty())
        return stream.hosts;
    return stream.host ? QStringList{*stream.host} : QStringList{};
}

// The object that httpupgrade and xhttp have in common. Only xhttp passes a mode. The path is "/"
// when the stream has none.
void pathAndHost(TextWriter &out, const XrayStream &stream, const std::optional<QString> &mode = std::nullopt)
{
    out.beginObject();
    out.key("path");
    out.text(stream.path.value_or(QStringLiteral("/")));
    if (stream.host) {
        out.key("host");
        out.text(*stream.host);
    }
    if (mode) {
        out.key("mode");
        out.text(*mode);
    }
    out.end();
}

// Adds at most one settings key to the object streamSettings has open. Plain tcp and networks not
// named here add nothing, so the core uses its defaults for them.
void transport(TextWriter &out, const XrayStream &stream)
{
    const QString &network = stream.network;
    if (network == u"ws") {
        out.key("wsSettings");
        out.beginObject();
        out.key("path");
        out.text(stream.path.value_or(QStringLiteral("/")));
        // The headers object is written even without a host, and is then empty.
        out.key("headers");
        out.beginObject();
        if (stream.host) {
            out.key("Host");
            out.text(*stream.host);
        }
        out.end();
        out.end();
    } else if (network == u"grpc") {
        out.key("grpcSettings");
        out.beginObject();
        out.key("serviceName");
        out.text(stream.serviceName.value_or(QString()));
        out.end();
    } else if (network == u"http" || network == u"h2") {
        out.key("httpSettings");
        out.beginObject();
        // Unlike ws, this form has no default path: host and path are each left out when absent.
        if (const QStringList hosts = hostsOf(stream); !hosts.isEmpty()) {
            out.key("host");
            textList(out, hosts);
        }
        if (stream.path) {
            out.key("path");
            out.text(*stream.path);
        }
        out.end();
    } else if (network == u"httpupgrade") {
        out.key("httpupgradeSettings");
        pathAndHost(out, stream);
    } else if (network == u"xhttp" || network == u"splithttp") {
        out.key("xhttpSettings");
        pathAndHost(out, stream, stream.xhttpMode);
    } else if ((network == u"tcp" || network == u"raw") && stream.httpHeader) {
        out.key("tcpSettings");
        out.beginObject();
        out.key("header");
        out.beginObject();
        out.key("type");
        out.text(QStringView(u"http"));
        out.key("request");
        out.beginObject();
        out.key("path");
        // The list first, then the single path, then "/": paths ["/a", "/b"] are written as they
        // are, path "/x" alone gives ["/x"], and neither gives ["/"].
        if (!stream.paths.isEmpty())
            textList(out, stream.paths);
        else
            textList(out, stream.path ? QStringList{*stream.path} : QStringList{QStringLiteral("/")});
        if (const QStringList hosts = hostsOf(stream); !hosts.isEmpty()) {
            out.key("headers");
            out.beginObject();
            out.key("Host");
            textList(out, hosts);
            out.end();
        }
        // Closes request, header and tcpSettings, in that order.
        out.end();
        out.end();
        out.end();
    }
}

void streamSettings(TextWriter &out, const XrayStream &stream)
{
    out.beginObject();
    out.key("network");
    // "h2" is the sing-box and Mihomo name of what Xray calls "http".
    out.text(stream.network == u"h2" ? QStringView(u"http") : QStringView(stream.network));
    // With "none" neither the security key nor a settings block is written.
    if (stream.security == u"tls") {
        out.key("security");
        out.text(QStringView(u"tls"));
        out.key("tlsSettings");
        tlsSettings(out, stream);
    } else if (stream.security == u"reality") {
        out.key("security");
        out.text(QStringView(u"reality"));
        out.key("realitySettings");
        realitySettings(out, stream);
    }
    // Comes while the object is still open, because the transport block sits beside the security
    // block and not inside it.
    transport(out, stream);
    out.end();
}

}  // namespace

// An exact comparison in lower case, so callers lower the name first. The list is wider than what
// writeXrayOutbound can write, since it also judges outbounds from ready-made configurations.
// Names such as "freedom" and "blackhole" are not in it, nor is an empty one.
bool isXrayProxyProtocol(const QString &protocol)
{
    static const QStringList kProxies = {
        QStringLiteral("vless"), QStringLiteral("vmess"), QStringLiteral("trojan"),    QStringLiteral("shadowsocks"),
        QStringLiteral("socks"), QStringLiteral("http"),  QStringLiteral("wireguard"), QStringLiteral("hysteria"),
    };
    return kProxies.contains(protocol);
}

bool isXrayProxyOutbound(const Json &outbound)
{
    // For a value that is not an object, end() stands for "no protocol", so the next line needs
    // only one test before it reads the text.
    const auto protocol = outbound.is_object() ? outbound.find("protocol") : outbound.end();
    return protocol != outbound.end() && protocol->is_string()
           && isXrayProxyProtocol(fromStd(protocol->get_ref<const std::string &>()).toLower());
}

void writeXrayOutbound(json::TextWriter &out, const XrayProxy &proxy)
{
    // vless and vmess put the credentials in settings.vnext[0].users[0]; the others put a password
    // directly in settings.servers[0].
    const bool hasUsers = proxy.protocol == u"vless" || proxy.protocol == u"vmess";
    out.beginObject();
    out.key("tag");
    out.text(QStringView(u"proxy"));
    out.key("protocol");
    out.text(proxy.protocol);
    out.key("settings");
    out.beginObject();
    out.key(hasUsers ? "vnext" : "servers");
    out.beginArray();
    out.beginObject();
    out.key("address");
    out.text(proxy.address);
    out.key("port");
    out.integer(proxy.port);
    if (hasUsers) {
        out.key("users");
        out.beginArray();
        out.beginObject();
        out.key("id");
        out.text(proxy.id);
        if (proxy.protocol == u"vless") {
            out.key("encryption");
            out.text(proxy.encryption);
            // An empty flow is treated like none, and the key is left out.
            if (proxy.flow && !proxy.flow->isEmpty()) {
                out.key("flow");
                out.text(*proxy.flow);
            }
        } else {
            out.key("alterId");
            out.integer(proxy.alterId);
            out.key("security");
            out.text(proxy.vmessSecurity);
        }
        // Closes the user and the users array; the server object stays open for the shared ends
        // below.
        out.end();
        out.end();
    } else {
        if (proxy.protocol == u"shadowsocks") {
            out.key("method");
            out.text(proxy.method);
        }
        out.key("password");
        out.text(proxy.password);
    }
    // Closes the server, its array and settings, so that streamSettings lands beside settings.
    out.end();
    out.end();
    out.end();
    out.key("streamSettings");
    streamSettings(out, proxy.stream);
    out.end();
}

QString xrayOutboundText(const XrayProxy &proxy)
{
    TextWriter out(json::Layout::compact);
    writeXrayOutbound(out, proxy);
    return out.take();
}

// Parses its own text instead of building a second tree, so a change to the writer reaches both
// forms.
Json xrayOutbound(const XrayProxy &proxy)
{
    return json::parse(xrayOutboundText(proxy));
}

}  // namespace pelq
