/*
 * Builds the complete Xray JSON from one share link and the app settings. build puts the sections
 * together and calls buildOutbound, which picks a parser by the link's scheme; each parser fills
 * an XrayProxy with its XrayStream and lets xrayOutbound turn it into JSON. Sections refer to one
 * another by tag ("tun-in", "socks-in", "http-in", "api", "proxy"), so a tag changed in build or
 * in the outbound must change in routing too. A link that cannot be used gives no partial result:
 * the exception passes straight through build.
 */
#include "data/vpn/config/xray_config_builder.h"

#include "core/utils/base64.h"

#include "core/utils/app_error.h"
#include "core/utils/text.h"
#include "data/vpn/config/xray_outbound.h"
#include "data/vpn/profile/vless_profile.h"

#include <QUrl>
#include <QUrlQuery>

namespace pelq {
namespace {

// The local ports that the inbounds in build listen on. They share the loopback address, so the
// numbers must differ, and a program that connects to one of them must use the same number.
constexpr int kSocksPort = 10808;
constexpr int kHttpPort = 10809;
constexpr int kApiPort = 10085;
// Stands in when a trojan link has no port, or port 0.
constexpr int kTrojanDefaultPort = 443;

Json jsonString(const QString &value)
{
    return toStd(value);
}

// Starts from an explicit array, so that no values give [] and not null.
Json textList(const QStringList &values)
{
    Json list = Json::array();
    for (const QString &value : values)
        list.push_back(jsonString(value));
    return list;
}

// "h2,http/1.1" becomes ["h2", "http/1.1"]. An absent value gives an empty list, for which the TLS
// writer leaves the key out.
QStringList alpnList(const std::optional<QString> &alpn)
{
    return alpn ? alpn->split(QLatin1Char(',')) : QStringList{};
}

QString schemeOf(const QString &uri)
{
    const qsizetype end = uri.indexOf(QLatin1String("://"));
    // -1 means no separator and 0 an empty name. The limit of 32 characters keeps a long stretch
    // of broken text out of the message shown to the user.
    if (end <= 0 || end > 32)
        return {};
    const QString scheme = uri.left(end).toLower();
    for (QChar c : scheme) {
        // isLetterOrNumber also accepts letters of other alphabets, so the test against 127 is
        // what holds the name to ASCII.
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.') || c.unicode() > 127)
            return {};
    }
    return scheme;
}

// Picks the message by what can still be read from the link: a profile placeholder, no scheme at
// all, or a scheme without a parser here. It must not return, since buildOutbound has no value to
// give after calling it.
[[noreturn]] void throwUnsupported(const QString &uri)
{
    const QString scheme = schemeOf(uri);
    // chopped(8) takes off "-profile", which is 8 characters long, so "wireguard-profile" is shown
    // as "wireguard". The two numbers must change together.
    if (scheme.endsWith(QLatin1String("-profile")))
        throw StateError(QStringLiteral("Этот сервер задан профилем «%1», который ядро Xray не может использовать. "
                                        "Выберите другой сервер.")
                             .arg(scheme.chopped(8)));
    if (scheme.isEmpty())
        throw StateError(QStringLiteral("Ссылка сервера не распознана. Выберите другой сервер."));
    throw StateError(QStringLiteral("Протокол «%1» не поддерживается. Выберите другой сервер.").arg(scheme));
}

// A vmess payload field as text: strings as they are, numbers in decimal; empty means absent.
std::optional<QString> vmessField(const Json &payload, const char *key)
{
    // Payloads write the same field as text or as a number, so "port": 443 and "port": "443" both
    // give "443". Fractions, booleans, lists and objects count as absent.
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null())
        return std::nullopt;
    QString value;
    if (it->is_string())
        value = fromStd(it->get<std::string>());
    else if (it->is_number_integer())
        value = json::scalarText(*it);
    else
        return std::nullopt;
    // Trimmed before the test, so a field of spaces is absent too. The callers' value_or chains
    // depend on this: with "sni": "" they go on to the next choice instead of taking an empty
    // name.
    value = value.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Reads a number through vmessField, so text and number forms both work. Nothing for a negative
// value or one that is not a whole int, such as "12a"; zero is accepted.
std::optional<int> vmessInt(const Json &payload, const char *key)
{
    const auto value = vmessField(payload, key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const int number = value->toInt(&ok);
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

}  // namespace

// Adds the sections one by one to a single object and writes it out at the end. The link is parsed
// only when the outbounds are put together, so that is where a bad one throws.
QString XrayConfigBuilder::build(const VpnServer &server, const AppSettings &settings) const
{
    const bool tun = settings.connectionMode == ConnectionMode::tun;

    Json config = Json::object();
    config["log"] = {{"loglevel", settings.loggingEnabled ? "warning" : "none"}};
    config["dns"] = {{"servers", dnsServers(settings)},
                     {"queryStrategy", settings.ipv6Protection ? "UseIPv4" : "UseIP"}};

    Json inbounds = Json::array();
    // Either one tun device or the two local proxy ports, never both. routing makes the same
    // choice from connectionMode and names the same tags, so the two places must stay in step.
    if (tun) {
        // Traffic from a tun device arrives addressed by IP. Sniffing recovers the host name from
        // the HTTP, TLS or QUIC start of a connection and uses it as the destination.
        inbounds.push_back({{"tag", "tun-in"},
                            {"protocol", "tun"},
                            {"settings", {{"name", "pelq0"}, {"MTU", 9000}}},
                            {"sniffing", {{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}}}});
    } else {
        inbounds.push_back({{"tag", "socks-in"},
                            {"port", kSocksPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "socks"},
                            {"settings", {{"udp", true}}}});
        inbounds.push_back({{"tag", "http-in"}, {"port", kHttpPort}, {"listen", "127.0.0.1"}, {"protocol", "http"}});
    }
    // Present in both modes. Requests to this port reach the stats service only through the first
    // rule of routing, which sends the tag "api" on to the api section of the same name.
    inbounds.push_back({{"tag", "api"},
                        {"listen", "127.0.0.1"},
                        {"port", kApiPort},
                        {"protocol", "dokodemo-door"},
                        {"settings", {{"address", "127.0.0.1"}}}});
    config["inbounds"] = std::move(inbounds);

    Json direct = {{"tag", "direct"}, {"protocol", "freedom"}};
    direct["settings"] = settings.ipv6Protection ? Json::object() : Json{{"domainStrategy", "UseIPv4"}};
    // Order matters: Xray sends traffic that no rule matches to the first outbound, so the proxy
    // has to stay in front of "direct" and "block".
    config["outbounds"] =
        Json::array({buildOutbound(server), std::move(direct), {{"tag", "block"}, {"protocol", "blackhole"}}});

    config["routing"] = routing(settings);
    // The flags turn on the counters for each inbound and outbound. The stats object below is
    // needed as well, even though it is empty, because Xray counts nothing without it.
    config["policy"] = {{"system",
                         {{"statsInboundDownlink", true},
                          {"statsInboundUplink", true},
                          {"statsOutboundDownlink", true},
                          {"statsOutboundUplink", true}}}};
    config["stats"] = Json::object();
    config["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    return json::indented(config);
}

// The scheme is the only thing looked at here; the rest of the link is checked by the chosen
// parser.
Json XrayConfigBuilder::buildOutbound(const VpnServer &server) const
{
    // Lowered only for the comparison. The parsers get the link as written, since base64 and
    // passwords depend on case.
    const QString lower = server.shareUri.toLower();
    if (lower.startsWith(QLatin1String("vless://")))
        return vlessOutbound(server.shareUri);
    if (lower.startsWith(QLatin1String("trojan://")))
        return trojanOutbound(server.shareUri);
    if (lower.startsWith(QLatin1String("vmess://")))
        return vmessOutbound(server.shareUri);
    // A direct "proxy" outbound would carry the user's traffic untunnelled while the client
    // reports a protected connection; refuse instead.
    throwUnsupported(server.shareUri);
}

Json XrayConfigBuilder::vlessOutbound(const QString &uri) const
{
    const auto profile = VlessProfile::fromUri(uri);
    // Without a user id or a host the core cannot use the link at all.
    if (!profile || profile->id.trimmed().isEmpty() || profile->address.trimmed().isEmpty())
        throw FormatException(QStringLiteral("Invalid VLESS URI"));

    XrayProxy proxy{.protocol = QStringLiteral("vless"),
                    .address = profile->address,
                    .port = profile->port,
                    .id = profile->id,
                    .flow = profile->flow,
                    .encryption = profile->encryption};
    // The server name falls back to the address when the link has no "sni", so the TLS or REALITY
    // settings have a name to use.
    proxy.stream = XrayStream{
        .network = profile->network,
        .security = profile->security,
        .serverName = profile->sni.value_or(profile->address),
        .fingerprint = profile->fingerprint,
        .alpn = alpnList(profile->alpn),
        .publicKey = profile->publicKey,
        .shortId = profile->shortId,
        .spiderX = profile->spiderX,
        .path = profile->path,
        .host = profile->host,
        .serviceName = profile->serviceName,
    };
    return xrayOutbound(proxy);
}

// Decodes the link in steps, each of which can refuse it: base64 to text, text to a JSON object,
// then the three fields a connection needs. The other fields have fallbacks.
Json XrayConfigBuilder::vmessOutbound(const QString &uri) const
{
    // The common form: base64 of a JSON object with "add", "port", "id", "aid", "scy", "net",
    // "type", "host", "path", "tls", "sni", "alpn", "fp".
    const auto invalid = [] { return FormatException(QStringLiteral("Invalid VMess URI")); };
    QString payloadText = uri.mid(8);
    if (const qsizetype hash = payloadText.indexOf(QLatin1Char('#')); hash >= 0)
        payloadText.truncate(hash);
    // Base64 as the listing read it, so a link that was listed is not refused here.
    const auto text = base64::decodeLenientUtf8(payloadText);
    if (!text)
        throw invalid();
    const auto payload = json::tryParse(text->toUtf8());
    if (!payload || !payload->is_object())
        throw invalid();

    const auto address = vmessField(*payload, "add");
    const auto port = vmessInt(*payload, "port");
    const auto id = vmessField(*payload, "id");
    // An address, a port and an id cannot be guessed, so a payload without one of them is refused.
    if (!address || !port || !id)
        throw invalid();

    // Used twice: as the transport's host, and as the server name when "sni" is absent. With
    // neither field the address serves as the name.
    const auto host = vmessField(*payload, "host");
    XrayProxy proxy{.protocol = QStringLiteral("vmess"),
                    .address = *address,
                    .port = *port,
                    .id = *id,
                    .alterId = vmessInt(*payload, "aid").value_or(0),
                    .vmessSecurity = vmessField(*payload, "scy").value_or(QStringLiteral("auto"))};
    proxy.stream = XrayStream{
        .network = vmessField(*payload, "net").value_or(QStringLiteral("tcp")),
        // Only TLS: the vmess form has no REALITY.
        .security = vmessField(*payload, "tls") == u"tls" ? QStringLiteral("tls") : QStringLiteral("none"),
        .serverName = vmessField(*payload, "sni").value_or(host.value_or(*address)),
        .fingerprint = vmessField(*payload, "fp"),
        .alpn = alpnList(vmessField(*payload, "alpn")),
        .path = vmessField(*payload, "path"),
        .host = host,
        // The vmess form carries the gRPC service name in "path".
        .serviceName = vmessField(*payload, "path"),
    };
    return xrayOutbound(proxy);
}

// Reads the link as a URL, with the whole user-info part as the password. A password with a colon
// therefore stays in one piece, where QUrl would otherwise split it into user name and password.
Json XrayConfigBuilder::trojanOutbound(const QString &uri) const
{
    // The name after "#" is not used, and often holds characters a strict parser refuses.
    const qsizetype hash = uri.indexOf(QLatin1Char('#'));
    const QUrl url(hash >= 0 ? uri.left(hash) : uri);
    if (!url.isValid())
        throw FormatException(url.errorString());
    // port(0) gives 0 for a missing port, so a missing port and an explicit 0 both lead to 443.
    const int port = url.port(0) > 0 ? url.port() : kTrojanDefaultPort;
    // The link writes reserved characters of the password percent-encoded; the server
    // compares the plain text.
    const auto password = text::percentDecode(url.userInfo(QUrl::FullyEncoded));
    if (!password)
        throw FormatException(QStringLiteral("Invalid percent escape in trojan password"));

    const QUrlQuery query(url);
    // Unlike vmessField, this tells a missing item from an empty one: "fp=" gives an empty text,
    // and value_or replaces only a missing item.
    const auto item = [&query](const char *key) -> std::optional<QString> {
        const QString name = QString::fromLatin1(key);
        if (!query.hasQueryItem(name))
            return std::nullopt;
        return query.queryItemValue(name, QUrl::FullyDecoded);
    };
    // Panels write trojan links with an IP address and the certificate's name in "sni".
    const QString serverName = item("sni").value_or(item("peer").value_or(url.host()));
    // The first name present decides: "allowInsecure=0&insecure=1" gives false. With neither the
    // text is empty, which is also false, and the setting is then written out as false.
    const QString insecure = item("allowInsecure").value_or(item("insecure").value_or(QString()));
    XrayProxy proxy{.protocol = QStringLiteral("trojan"), .address = url.host(), .port = port, .password = *password};
    proxy.stream = XrayStream{
        .network = item("type").value_or(QStringLiteral("tcp")),
        // Trojan is TLS unless the link says otherwise.
        .security = item("security").value_or(QStringLiteral("tls")),
        .serverName = serverName,
        .fingerprint = item("fp"),
        .alpn = alpnList(item("alpn")),
        .allowInsecure = insecure == u"1" || insecure == u"true",
        .publicKey = item("pbk"),
        .shortId = item("sid"),
        .spiderX = item("spx"),
        .path = item("path"),
        .host = item("host"),
        .serviceName = item("serviceName"),
    };
    // "security=" is present but empty, so value_or above let it through; it means TLS just as a
    // missing item does.
    if (proxy.stream.security.isEmpty())
        proxy.stream.security = QStringLiteral("tls");
    return xrayOutbound(proxy);
}

Json XrayConfigBuilder::dnsServers(const AppSettings &settings) const
{
    // "localhost" is Xray's name for the resolver of the system itself.
    if (settings.dnsMode == DnsMode::system)
        return Json::array({"localhost"});
    return textList({dnsPrimaryAddress(settings.dnsMode), dnsSecondaryAddress(settings.dnsMode)});
}

// Xray goes through the rules from the top and stops at the first match, so their order is part of
// their meaning.
Json XrayConfigBuilder::routing(const AppSettings &settings) const
{
    Json rules = Json::array();
    // First, so that stats requests are matched before any other rule can send them to the server.
    rules.push_back({{"type", "field"}, {"inboundTag", Json::array({"api"})}, {"outboundTag", "api"}});
    // The tags build gave to the inbounds of this mode. The rule made from them has no other
    // condition, so it takes all of their traffic, TCP and UDP alike.
    const Json inboundTags =
        settings.connectionMode == ConnectionMode::tun ? Json::array({"tun-in"}) : Json::array({"socks-in", "http-in"});
    rules.push_back({{"type", "field"}, {"inboundTag", inboundTags}, {"outboundTag", "proxy"}});
    if (settings.dnsLeakProtection)
        rules.push_back({{"type", "field"}, {"port", "53"}, {"outboundTag", "proxy"}});
    if (settings.killSwitch)
        rules.push_back({{"type", "field"},
                         {"ip",
                          {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16", "::1/128",
                           "fc00::/7", "fe80::/10"}},
                         {"outboundTag", "direct"}});
    return {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
}

}  // namespace pelq
