#include "data/vpn/config/xray_outbound.h"

namespace pelq {
namespace {

Json textList(const QStringList &values)
{
    Json list = Json::array();
    for (const QString &value : values)
        list.push_back(toStd(value));
    return list;
}

Json tlsSettings(const XrayStream &stream)
{
    Json tls = Json::object();
    tls["serverName"] = toStd(stream.serverName);
    if (stream.allowInsecure)
        tls["allowInsecure"] = *stream.allowInsecure;
    if (stream.fingerprint)
        tls["fingerprint"] = toStd(*stream.fingerprint);
    if (!stream.alpn.isEmpty())
        tls["alpn"] = textList(stream.alpn);
    return tls;
}

Json realitySettings(const XrayStream &stream)
{
    Json reality = Json::object();
    reality["serverName"] = toStd(stream.serverName);
    reality["publicKey"] = stream.publicKey ? Json(toStd(*stream.publicKey)) : Json(nullptr);
    reality["shortId"] = toStd(stream.shortId.value_or(QString()));
    if (stream.fingerprint)
        reality["fingerprint"] = toStd(*stream.fingerprint);
    if (stream.spiderX)
        reality["spiderX"] = toStd(*stream.spiderX);
    return reality;
}

QStringList hostsOf(const XrayStream &stream)
{
    if (!stream.hosts.isEmpty())
        return stream.hosts;
    return stream.host ? QStringList{*stream.host} : QStringList{};
}

Json pathAndHost(const XrayStream &stream)
{
    Json settings = Json::object();
    settings["path"] = toStd(stream.path.value_or(QStringLiteral("/")));
    if (stream.host)
        settings["host"] = toStd(*stream.host);
    return settings;
}

void addTransport(Json &settings, const XrayStream &stream)
{
    const QString &network = stream.network;
    if (network == u"ws") {
        Json headers = Json::object();
        if (stream.host)
            headers["Host"] = toStd(*stream.host);
        settings["wsSettings"] = {{"path", toStd(stream.path.value_or(QStringLiteral("/")))},
                                  {"headers", std::move(headers)}};
    } else if (network == u"grpc") {
        settings["grpcSettings"] = {{"serviceName", toStd(stream.serviceName.value_or(QString()))}};
    } else if (network == u"http" || network == u"h2") {
        Json http = Json::object();
        if (const QStringList hosts = hostsOf(stream); !hosts.isEmpty())
            http["host"] = textList(hosts);
        if (stream.path)
            http["path"] = toStd(*stream.path);
        settings["httpSettings"] = std::move(http);
    } else if (network == u"httpupgrade") {
        settings["httpupgradeSettings"] = pathAndHost(stream);
    } else if (network == u"xhttp" || network == u"splithttp") {
        settings["xhttpSettings"] = pathAndHost(stream);
    } else if ((network == u"tcp" || network == u"raw") && stream.httpHeader) {
        Json request = Json::object();
        request["path"] = textList(stream.path ? QStringList{*stream.path} : QStringList{QStringLiteral("/")});
        if (const QStringList hosts = hostsOf(stream); !hosts.isEmpty())
            request["headers"] = {{"Host", textList(hosts)}};
        settings["tcpSettings"] = {{"header", {{"type", "http"}, {"request", std::move(request)}}}};
    }
}

}  // namespace

bool isXrayProxyProtocol(const QString &protocol)
{
    static const QStringList kProxies = {
        QStringLiteral("vless"), QStringLiteral("vmess"), QStringLiteral("trojan"),    QStringLiteral("shadowsocks"),
        QStringLiteral("socks"), QStringLiteral("http"),  QStringLiteral("wireguard"), QStringLiteral("hysteria"),
    };
    return kProxies.contains(protocol);
}

Json xrayStreamSettings(const XrayStream &stream)
{
    // "h2" is the sing-box and Mihomo name of what Xray calls "http".
    const QString network = stream.network == u"h2" ? QStringLiteral("http") : stream.network;
    Json settings = {{"network", toStd(network)}};
    if (stream.security == u"tls") {
        settings["security"] = "tls";
        settings["tlsSettings"] = tlsSettings(stream);
    } else if (stream.security == u"reality") {
        settings["security"] = "reality";
        settings["realitySettings"] = realitySettings(stream);
    }
    addTransport(settings, stream);
    return settings;
}

Json xrayOutbound(const XrayProxy &proxy)
{
    Json server = Json::object();
    server["address"] = toStd(proxy.address);
    server["port"] = proxy.port;
    Json settings = Json::object();
    if (proxy.protocol == u"vless" || proxy.protocol == u"vmess") {
        Json user = Json::object();
        user["id"] = toStd(proxy.id);
        if (proxy.protocol == u"vless") {
            user["encryption"] = toStd(proxy.encryption);
            if (proxy.flow && !proxy.flow->isEmpty())
                user["flow"] = toStd(*proxy.flow);
        } else {
            user["alterId"] = proxy.alterId;
            user["security"] = toStd(proxy.vmessSecurity);
        }
        server["users"] = Json::array({std::move(user)});
        settings["vnext"] = Json::array({std::move(server)});
    } else {
        if (proxy.protocol == u"shadowsocks")
            server["method"] = toStd(proxy.method);
        server["password"] = toStd(proxy.password);
        settings["servers"] = Json::array({std::move(server)});
    }
    Json outbound = {{"tag", "proxy"}, {"protocol", toStd(proxy.protocol)}};
    outbound["settings"] = std::move(settings);
    outbound["streamSettings"] = xrayStreamSettings(proxy.stream);
    return outbound;
}

}  // namespace pelq
