#include "data/subscription/remnawave_format_parser.h"

#include "core/utils/bypass_meta.h"
#include "core/utils/country_flag.h"
#include "core/utils/json_writer.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "data/subscription/mihomo_entry_id.h"
#include "data/subscription/mihomo_proxy_reader.h"
#include "data/subscription/reader_support.h"
#include "data/subscription/share_link_parser.h"
#include "data/subscription/subscription_link_extractor.h"
#include "data/vpn/config/xray_outbound.h"

#include <QSet>
#include <string_view>
#include <utility>

namespace pelq {
namespace {

using namespace std::string_view_literals;

using readers::textMember;

// ---- servers of whole configurations -------------------------------------------------

// What sets apart the servers one kind of configuration gives.
struct ProfileKind {
    QLatin1String scheme;     // of the share address, followed by the name's UUID
    QLatin1String tag;        // the only tag of a server whose name carries no bypass marks
    QLatin1String loadLabel;  // its load label
};

constexpr ProfileKind kSingboxProfile{QLatin1String("singbox-profile://"), QLatin1String("sing-box"),
                                      QLatin1String("Sing-box")};
constexpr ProfileKind kMihomoProfile{QLatin1String("mihomo-profile://"), QLatin1String("mihomo"),
                                     QLatin1String("Mihomo")};

// The id of an entry of a configuration: from its compact JSON.
QString entryId(const Json &entry)
{
    return uuid::v5Url(json::compact(entry));
}

// The server of one entry of a configuration: its name, country and bypass marks from rawName.
VpnServer profileServer(const ProfileKind &kind, QString id, const QString &rawName, const QString &host, int port,
                        const QString &protocol)
{
    const QString name = CountryFlag::cleanServerName(rawName);
    const BypassMeta bypass = BypassMeta::fromName(name);
    VpnServer record;
    record.id = std::move(id);
    record.name = name;
    record.countryCode = CountryFlag::codeFromText(rawName).value_or(QStringLiteral("xx"));
    record.protocol = protocol;
    record.shareUri = kind.scheme + uuid::v5Url(rawName);
    record.host = host;
    record.port = port;
    if (bypass.tags.isEmpty()) {
        record.tags = QStringList{QString(kind.tag)};
        record.loadLabel = kind.loadLabel;
    } else {
        record.tags = bypass.tags;
        record.loadLabel = bypass.loadLabel;
    }
    return record;
}

// ---- sing-box ------------------------------------------------------------------------

bool isUtilityOutbound(const QString &type)
{
    static const QSet<QString> kUtility = {
        QStringLiteral("direct"),   QStringLiteral("block"),       QStringLiteral("dns"),
        QStringLiteral("selector"), QStringLiteral("urltest"),     QStringLiteral("url-test"),
        QStringLiteral("fallback"), QStringLiteral("loadbalance"), QStringLiteral("load-balance"),
    };
    return kUtility.contains(type.toLower());
}

bool looksLikeSingboxConfig(const Json &outbounds)
{
    for (const Json &outbound : outbounds) {
        if (outbound.is_object() && outbound.contains("type") && outbound.contains("server"))
            return true;
    }
    return false;
}

bool isTrue(const Json &object, const char *key)
{
    const auto it = object.find(std::string_view(key));
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const Json *objectMember(const Json &object, const char *key)
{
    const auto it = object.find(std::string_view(key));
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

QString singboxProtocolLabel(const Json &outbound)
{
    const QString base = readers::textMemberIfText(outbound, "type").value_or(QStringLiteral("unknown")).toUpper();
    const Json *tls = objectMember(outbound, "tls");
    if (tls) {
        if (const Json *reality = objectMember(*tls, "reality"); reality && isTrue(*reality, "enabled"))
            return base + QStringLiteral(" Reality");
    }
    if (const Json *transport = objectMember(outbound, "transport")) {
        if (const auto type = readers::textMemberIfText(*transport, "type"))
            return base + u' ' + type->toUpper();
    }
    if (tls && isTrue(*tls, "enabled"))
        return base + QStringLiteral(" TLS");
    return base;
}

// The whole configuration for one of its outbounds at a time: the configuration with that
// outbound as its only proxy, plus the direct, block and DNS outbounds and a default route
// when the configuration has none. All but the proxy is written once, with a mark in the
// proxy's place, and each outbound is written into the gap: a copy of the configuration or
// of the outbound per server would cost more than the writing.
class SingleSingboxConfig {
public:
    explicit SingleSingboxConfig(const Json &config)
    {
        std::optional<Json> defaultRoute;
        const auto route = config.find("route"sv);
        if (route == config.end() || route->is_null()) {
            defaultRoute = Json::object();
            (*defaultRoute)["auto_detect_interface"] = true;
            (*defaultRoute)["final"] = "proxy";
            (*defaultRoute)["rules"] = Json::array({Json{{"protocol", "dns"}, {"outbound", "dns-out"}}});
        }
        json::TextWriter out(json::Layout::indented);
        out.beginObject();
        for (auto it = config.begin(); it != config.end(); ++it) {
            out.key(it.key());
            if (it.key() == "outbounds") {
                out.beginArray();
                out.rawValue(kProxyMark);
                for (const Json &fixed :
                     {Json{{"type", "direct"}, {"tag", "direct"}}, Json{{"type", "block"}, {"tag", "block"}},
                      Json{{"type", "dns"}, {"tag", "dns-out"}}})
                    out.value(fixed);
                out.end();
            } else if (it.key() == "route" && defaultRoute) {
                out.value(*defaultRoute);  // a null route, in its place
            } else {
                out.value(it.value());
            }
        }
        if (defaultRoute && route == config.end()) {
            out.key("route");
            out.value(*defaultRoute);
        }
        out.end();
        const QString text = out.take();
        const qsizetype mark = text.indexOf(kProxyMark);
        m_beforeProxy = text.first(mark);
        m_afterProxy = text.sliced(mark + kProxyMark.size());
    }

    // The outbound tagged "proxy": its own tag replaced in place, or added last.
    QString indentedFor(const Json &outbound) const
    {
        // The proxy stands in the outbounds list of the document: two levels deep.
        constexpr int kProxyDepth = 2;
        json::TextWriter out(json::Layout::indented, kProxyDepth);
        out.raw(m_beforeProxy);
        out.beginObject();
        bool tagged = false;
        for (auto it = outbound.begin(); it != outbound.end(); ++it) {
            out.key(it.key());
            if (it.key() == "tag") {
                out.text(QStringView(u"proxy"));
                tagged = true;
            } else {
                out.value(it.value());
            }
        }
        if (!tagged) {
            out.key("tag");
            out.text(QStringView(u"proxy"));
        }
        out.end();
        out.raw(m_afterProxy);
        return out.take();
    }

private:
    // The writer escapes every control character in texts and keys: this one, written as it
    // is, stands nowhere else in the document.
    static constexpr QStringView kProxyMark = u"\x01";

    QString m_beforeProxy;
    QString m_afterProxy;
};

// A text, or the first text of a list (sing-box takes either for hosts and ALPN).
QStringList textsOf(const Json &object, const char *key)
{
    QStringList texts;
    const auto it = object.find(std::string_view(key));
    if (it == object.end())
        return texts;
    if (it->is_string())
        texts.append(fromStd(it->get_ref<const std::string &>()));
    else if (it->is_array()) {
        for (const Json &element : *it) {
            if (element.is_string())
                texts.append(fromStd(element.get_ref<const std::string &>()));
        }
    }
    return texts;
}

std::optional<QString> firstText(const Json &object, const char *key)
{
    const QStringList texts = textsOf(object, key);
    return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.first());
}

XrayStream singboxStream(const Json &outbound, const QString &server)
{
    XrayStream stream;
    stream.serverName = server;
    if (const Json *tls = objectMember(outbound, "tls"); tls && isTrue(*tls, "enabled")) {
        stream.security = QStringLiteral("tls");
        stream.serverName = readers::textMemberIfText(*tls, "server_name").value_or(server);
        stream.allowInsecure = isTrue(*tls, "insecure");
        stream.alpn = textsOf(*tls, "alpn");
        if (const Json *utls = objectMember(*tls, "utls"); utls && isTrue(*utls, "enabled"))
            stream.fingerprint = readers::textMemberIfText(*utls, "fingerprint").value_or(QStringLiteral("chrome"));
        if (const Json *reality = objectMember(*tls, "reality"); reality && isTrue(*reality, "enabled")) {
            stream.security = QStringLiteral("reality");
            stream.allowInsecure.reset();
            stream.publicKey = readers::textMemberIfText(*reality, "public_key");
            stream.shortId = readers::textMemberIfText(*reality, "short_id").value_or(QString());
            // REALITY needs a browser fingerprint; sing-box requires uTLS for it anyway.
            if (!stream.fingerprint)
                stream.fingerprint = QStringLiteral("chrome");
        }
    }
    if (const Json *transport = objectMember(outbound, "transport")) {
        stream.network = readers::textMemberIfText(*transport, "type").value_or(QStringLiteral("tcp"));
        stream.path = readers::textMemberIfText(*transport, "path");
        if (stream.network == u"ws") {
            if (const Json *headers = objectMember(*transport, "headers"))
                stream.host = firstText(*headers, "Host");
        } else if (stream.network == u"grpc") {
            stream.serviceName = readers::textMemberIfText(*transport, "service_name");
        } else if (stream.network == u"http") {
            stream.hosts = textsOf(*transport, "host");
        } else if (stream.network == u"httpupgrade") {
            stream.host = firstText(*transport, "host");
        }
    }
    return stream;
}

// The Xray outbound of a sing-box outbound of a type the core runs; nothing for other types.
std::optional<XrayProxy> singboxProxy(const Json &outbound, const QString &type, const QString &server, int port)
{
    XrayProxy proxy;
    proxy.address = server;
    proxy.port = port;
    if (type == u"vless" || type == u"vmess") {
        proxy.protocol = type;
        proxy.id = readers::textMemberIfText(outbound, "uuid").value_or(QString());
        proxy.flow = readers::textMemberIfText(outbound, "flow");
        if (const auto alterId = outbound.find("alter_id"sv); alterId != outbound.end())
            proxy.alterId = readers::asInt(*alterId).value_or(0);
        proxy.vmessSecurity = readers::textMemberIfText(outbound, "security").value_or(QStringLiteral("auto"));
    } else if (type == u"trojan" || type == u"shadowsocks") {
        proxy.protocol = type;
        proxy.password = readers::textMemberIfText(outbound, "password").value_or(QString());
        proxy.method = readers::textMemberIfText(outbound, "method").value_or(QString());
    } else {
        return std::nullopt;
    }
    proxy.stream = singboxStream(outbound, server);
    return proxy;
}

// Throws TypeError for a "type", "server" or "tag" that is not a text.
VpnServerList parseSingboxConfig(const Json &config)
{
    VpnServerList servers;
    const Json &outbounds = config.at("outbounds");
    SingleSingboxConfig single(config);
    for (const Json &outbound : outbounds) {
        if (!outbound.is_object())
            continue;
        const auto type = textMember(outbound, "type");
        const auto server = textMember(outbound, "server");
        const auto portValue = outbound.find("server_port"sv);
        // Ports outside 1..65535 are dropped by the server filter; 0 stands for none here.
        const int port = portValue == outbound.end() ? 0 : readers::asInt(*portValue).value_or(0);
        if (!type || !server || port == 0 || isUtilityOutbound(*type))
            continue;
        const QString tag = textMember(outbound, "tag").value_or(*server);
        VpnServer record =
            profileServer(kSingboxProfile, entryId(outbound), tag, *server, port, singboxProtocolLabel(outbound));
        record.singboxProfileJson = single.indentedFor(outbound);
        // The core runs the equivalent Xray outbound; other types stay listed, marked.
        const QString lowerType = type->toLower();
        if (const auto proxy = singboxProxy(outbound, lowerType, *server, port)) {
            record.xrayOutboundJson = xrayOutboundText(*proxy);
            if (const auto plugin = readers::textMemberIfText(outbound, "plugin"); plugin && !plugin->isEmpty())
                record.unsupportedReason = readers::unsupportedPluginReason(*plugin);
        } else {
            record.unsupportedReason = readers::unsupportedTypeReason(lowerType);
        }
        servers.append(std::move(record));
    }
    return servers;
}

// ---- Mihomo YAML ---------------------------------------------------------------------

QString mihomoProtocolLabel(const mihomo::ProxyMap &map)
{
    const QString base = mihomo::text(map, "type").value_or(QStringLiteral("unknown")).toUpper();
    if (map.contains("reality-opts.public-key"))
        return base + QStringLiteral(" Reality");
    if (const auto network = mihomo::text(map, "network"))
        return base + u' ' + network->toUpper();
    if (mihomo::text(map, "tls") == u"true")
        return base + QStringLiteral(" TLS");
    return base;
}

VpnServerList parseMihomoYaml(QStringView text)
{
    VpnServerList servers;
    // Both marks end with a colon: the colons are found by Qt's vectorised search, and only
    // the words before them compared.
    const auto endsMark = [&](qsizetype colon) {
        const auto before = [&](QLatin1String word) {
            return text::startsWithAsciiInsensitive(text, colon - word.size(), word);
        };
        return before(QLatin1String("proxies")) || before(QLatin1String("proxy-providers"));
    };
    qsizetype colon = text.indexOf(u':');
    while (colon >= 0 && !endsMark(colon))
        colon = text.indexOf(u':', colon + 1);
    if (colon < 0)
        return servers;
    QList<qsizetype> starts;
    const QList<mihomo::ProxyMap> maps = mihomo::extractProxyMaps(text, &starts);
    if (maps.isEmpty())
        return servers;
    // Favourites and the chosen server are stored by id: an entry keeps the id the earlier
    // reading gave it, paired by the line it starts on.
    mihomo::EarlierIds earlierIds(text);
    for (qsizetype i = 0; i < maps.size(); ++i) {
        const mihomo::ProxyMap &map = maps[i];
        const auto conversion = mihomo::toXrayProxy(map);
        if (!conversion)
            continue;
        const XrayProxy &proxy = conversion->proxy;
        const QString rawName = mihomo::text(map, "name").value_or(proxy.address);
        std::optional<QString> earlierId =
            earlierIds.take(starts[i], *mihomo::text(map, "type"), proxy.address, proxy.port);
        VpnServer record = profileServer(kMihomoProfile, earlierId ? std::move(*earlierId) : entryId(map), rawName,
                                         proxy.address, proxy.port, mihomoProtocolLabel(map));
        record.xrayOutboundJson = xrayOutboundText(proxy);
        record.unsupportedReason = conversion->unsupported;
        servers.append(std::move(record));
    }
    return servers;
}

// ---- the whole body ------------------------------------------------------------------

QStringList expandedSources(const QString &text, readers::BodyDecodings &decodings)
{
    QStringList sources;
    if (text::trimmedView(text).isEmpty())
        return sources;
    QString current = readers::trimmedForReading(text);
    for (int round = 0; round < 5; ++round) {
        if (!sources.contains(current))
            sources.append(current);
        const auto decoded = decodings.base64(current);
        if (!decoded)
            break;
        QString next = readers::trimmedForReading(*decoded);
        if (next == current)
            break;
        current = std::move(next);
    }
    return sources;
}

// Every text of the server a user reads or the cache keeps, junk dropped: names come from
// panels' remarks, tags and JSON escapes, where NUL bytes and invalid UTF-8 get in. The
// profiles stay as written: they are JSON, which escapes control characters.
void dropJunk(VpnServer &server)
{
    const auto clean = [](QString &text) { text = text::withoutJunk(text); };
    const auto cleanOptional = [&](std::optional<QString> &text) {
        if (text)
            clean(*text);
    };
    // Names are read trimmed; junk that stood at an end leaves its neighbouring space.
    server.name = text::trimmed(text::withoutJunk(server.name));
    if (server.city)
        server.city = text::trimmed(text::withoutJunk(*server.city));
    clean(server.countryCode);
    cleanOptional(server.countryName);
    clean(server.protocol);
    for (QString &tag : server.tags)
        clean(tag);
    clean(server.loadLabel);
    clean(server.shareUri);
    clean(server.host);
    cleanOptional(server.unsupportedReason);
}

// Servers in order of discovery, each id once (the first wins), without junk in their texts.
class UniqueServers {
public:
    // Room for up to count more servers in one step: a list of thousands grown by doubling
    // would be moved and allocated again and again.
    void reserveMore(qsizetype count)
    {
        m_servers.reserve(m_servers.size() + count);
        m_ids.reserve(m_ids.size() + count);
    }

    void add(VpnServer server)
    {
        if (!claim(server.id))
            return;
        dropJunk(server);
        m_servers.append(std::move(server));
    }

    void addAll(VpnServerList servers)
    {
        reserveMore(servers.size());
        for (VpnServer &server : servers)
            add(std::move(server));
    }

    VpnServerList take() { return std::move(m_servers); }

private:
    // Whether the id is new; it is taken either way. One hash of the id, not two.
    bool claim(const QString &id)
    {
        const qsizetype before = m_ids.size();
        m_ids.insert(id);
        return m_ids.size() != before;
    }

    QSet<QString> m_ids;
    VpnServerList m_servers;
};

// One run over one body. The body's decodings are worked out once and shared with the link
// extraction, which reads each text once over all of them: a link met in several decodings
// is parsed once.
class BodyReader {
public:
    explicit BodyReader(const XrayRemnawaveProfileParser &profileParser)
        : m_profileParser(profileParser),
          m_extractor(m_links, m_decodings)
    {
    }

    QStringList sources(const QString &body) { return expandedSources(body, m_decodings); }

    // Links an earlier source gave are left out: their servers are in out already.
    void shareLinks(const QString &source, UniqueServers &out)
    {
        const QList<SubscriptionLinkExtractor::Found> links = m_extractor.extractNewLinks(source);
        out.reserveMore(links.size());
        for (const SubscriptionLinkExtractor::Found &link : links) {
            // Moved into the final list, which takes its id whether it keeps it or not: the
            // link met again, in a later source or a JSON string, could only repeat it.
            if (std::optional<VpnServer> server = std::exchange(*link.server, std::nullopt))
                out.add(std::move(*server));
        }
    }

    void json(const QString &source, UniqueServers &out)
    {
        const QStringView trimmed = text::trimmedView(source);
        if (!readers::looksLikeJson(trimmed))
            return;
        // The link extraction reads the same document: it is decoded once for both.
        out.addAll(document(trimmed, 0, [&]() -> const std::optional<Json> & { return m_decodings.json(source); }));
    }

private:
    void shareLinks(const QString &source, VpnServerList &out)
    {
        for (const SubscriptionLinkExtractor::Found &link : SubscriptionLinkExtractor::extractLinks(source, m_links)) {
            if (const std::optional<VpnServer> &server = *link.server)
                out.append(*server);
        }
    }

    VpnServerList json(QStringView source, int depth)
    {
        const QStringView trimmed = text::trimmedView(source);
        if (!readers::looksLikeJson(trimmed))
            return {};
        return document(trimmed, depth, [&] { return readers::parseJson(trimmed); });
    }

    // A JSON document (or several written one after another) that decode gives. A failure
    // anywhere inside drops what the document gave and reads it as Xray profiles instead.
    template <typename Decode>
    VpnServerList document(QStringView trimmed, int depth, Decode &&decode)
    {
        try {
            if (const std::optional<Json> &value = decode()) {
                VpnServerList servers;
                jsonNode(*value, depth, servers);
                return servers;
            }
        } catch (const std::exception &) {
        }
        return m_profileParser.parseAll(trimmed.toString());
    }

    void jsonNode(const Json &value, int depth, VpnServerList &out)
    {
        if (depth > readers::kMaxJsonDepth)
            return;
        if (value.is_array()) {
            for (const Json &element : value)
                jsonNode(element, depth + 1, out);
        } else if (value.is_string()) {
            if (!m_linkHints.mayHoldLinks(value.get_ref<const std::string &>()))
                return;
            const QString text = fromStd(value.get_ref<const std::string &>());
            shareLinks(text, out);
            out.append(json(text, depth + 1));
        } else if (value.is_object()) {
            const auto outbounds = value.find("outbounds"sv);
            if (outbounds != value.end() && outbounds->is_array()) {
                if (looksLikeSingboxConfig(*outbounds))
                    out.append(parseSingboxConfig(value));
                else if (auto profile = m_profileParser.parseProfile(value))
                    out.append(std::move(*profile));
            }
            for (const Json &member : value) {
                if (member.is_string() || member.is_array() || member.is_object())
                    jsonNode(member, depth + 1, out);
            }
        }
    }

    const XrayRemnawaveProfileParser &m_profileParser;
    ShareLinkCache m_links;
    readers::BodyDecodings m_decodings;
    readers::LinkHints m_linkHints;
    SubscriptionLinkExtractor m_extractor;
};

}  // namespace

RemnawaveFormatParser::RemnawaveFormatParser(XrayRemnawaveProfileParser profileParser) : m_profileParser(profileParser)
{
}

VpnServerList RemnawaveFormatParser::parse(const QString &text) const
{
    try {
        BodyReader reader(m_profileParser);
        UniqueServers servers;
        for (const QString &source : reader.sources(text)) {
            reader.json(source, servers);
            reader.shareLinks(source, servers);
            servers.addAll(parseMihomoYaml(source));
        }
        return servers.take();
    } catch (...) {
        // Only resource exhaustion lands here; a reader gives nothing rather than fail.
        return {};
    }
}

}  // namespace pelq
