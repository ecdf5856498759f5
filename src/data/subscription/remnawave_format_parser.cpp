#include "data/subscription/remnawave_format_parser.h"

#include "core/utils/bypass_meta.h"
#include "core/utils/country_flag.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "data/subscription/reader_support.h"
#include "data/subscription/share_link_parser.h"
#include "data/subscription/subscription_link_extractor.h"

#include <QSet>

namespace pelq {
namespace {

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

// The server of one entry of a configuration: its id from the entry's compact JSON, its name,
// country and bypass marks from rawName.
VpnServer profileServer(const ProfileKind &kind, const Json &entry, const QString &rawName, const QString &host,
                        int port, const QString &protocol)
{
    const QString name = CountryFlag::cleanServerName(rawName);
    const BypassMeta bypass = BypassMeta::fromName(name);
    VpnServer record;
    record.id = uuid::v5Url(json::compact(entry));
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
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const Json *objectMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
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

// The whole configuration with this outbound as its only proxy, plus the direct, block and
// DNS outbounds and a default route when the configuration has none.
Json singleSingboxConfig(const Json &config, const Json &outbound)
{
    Json proxy = outbound;
    proxy["tag"] = "proxy";
    Json outbounds = Json::array({
        std::move(proxy),
        Json{{"type", "direct"}, {"tag", "direct"}},
        Json{{"type", "block"}, {"tag", "block"}},
        Json{{"type", "dns"}, {"tag", "dns-out"}},
    });
    // Built key by key rather than copied: copying would duplicate every other outbound once
    // per outbound.
    Json single = readers::objectWithRoom(config.size() + 1);
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (it.key() == "outbounds")
            single[it.key()] = outbounds;
        else
            single[it.key()] = it.value();
    }
    const auto route = single.find("route");
    if (route == single.end() || route->is_null()) {
        Json defaultRoute = Json::object();
        defaultRoute["auto_detect_interface"] = true;
        defaultRoute["final"] = "proxy";
        defaultRoute["rules"] = Json::array({Json{{"protocol", "dns"}, {"outbound", "dns-out"}}});
        single["route"] = std::move(defaultRoute);
    }
    return single;
}

// Throws TypeError for a "type", "server" or "tag" that is not a text.
VpnServerList parseSingboxConfig(const Json &config)
{
    VpnServerList servers;
    const Json &outbounds = config.at("outbounds");
    for (const Json &outbound : outbounds) {
        if (!outbound.is_object())
            continue;
        const auto type = textMember(outbound, "type");
        const auto server = textMember(outbound, "server");
        const auto portValue = outbound.find("server_port");
        const auto port = portValue == outbound.end() ? std::nullopt : readers::asInt(*portValue);
        if (!type || !server || !port || isUtilityOutbound(*type))
            continue;
        const QString tag = textMember(outbound, "tag").value_or(*server);
        VpnServer record =
            profileServer(kSingboxProfile, outbound, tag, *server, *port, singboxProtocolLabel(outbound));
        record.singboxProfileJson = json::indented(singleSingboxConfig(config, outbound));
        servers.append(std::move(record));
    }
    return servers;
}

// ---- Mihomo YAML ---------------------------------------------------------------------

// One proxy entry: keys to texts, nested keys flattened with ".", in document order.
using ProxyMap = Json;

std::optional<QString> mapValue(const ProxyMap &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

QString unquote(QStringView text)
{
    const QStringView trimmed = text::trimmedView(text);
    if (trimmed.size() >= 2
        && ((trimmed.front() == u'"' && trimmed.back() == u'"') || (trimmed.front() == u'\'' && trimmed.back() == u'\'')))
        return trimmed.sliced(1, trimmed.size() - 2).toString();
    return trimmed.toString();
}

ProxyMap parseInlineYamlMap(QStringView text)
{
    ProxyMap map = Json::object();
    for (const QStringView piece : text.tokenize(u',')) {
        const qsizetype colon = piece.indexOf(u':');
        if (colon <= 0)
            continue;
        map[toStd(text::trimmed(piece.first(colon)))] = toStd(unquote(piece.sliced(colon + 1)));
    }
    return map;
}

qsizetype leadingSpaces(QStringView line)
{
    qsizetype count = 0;
    while (count < line.size() && line[count] == u' ')
        ++count;
    return count;
}

// The "proxies:" list of a Mihomo document, read line by line. This is the subset of YAML
// that panels write: block entries starting with "- name:", one-line "- {...}" entries, and
// one level of nested keys (reality-opts, ws-opts) flattened into "parent.key".
QList<ProxyMap> extractYamlProxyMaps(QStringView document)
{
    QList<ProxyMap> maps;
    bool inSection = false;
    std::optional<ProxyMap> entry;
    std::optional<std::string> parentKey;
    qsizetype parentIndent = 0;
    const auto keep = [&] {
        if (entry)
            maps.append(std::move(*entry));
        entry.reset();
    };

    for (QStringView rawLine : document.tokenize(u'\n')) {
        if (rawLine.endsWith(u'\r'))
            rawLine.chop(1);
        // A tab counts as two spaces of indentation; lines without one are not copied.
        QString expanded;
        QStringView line = rawLine;
        if (rawLine.contains(u'\t')) {
            expanded = rawLine.toString().replace(u'\t', QStringLiteral("  "));
            line = expanded;
        }
        const QStringView trimmed = text::trimmedView(line);
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed == u"proxies:") {
            inSection = true;
            entry.reset();
            continue;
        }
        if (!inSection)
            continue;
        if (!line.startsWith(u' ') && !line.startsWith(u'-')) {
            // The next top-level key ends the section.
            keep();
            return maps;
        }
        if (trimmed.startsWith(u"- {") && trimmed.endsWith(u'}')) {
            keep();
            maps.append(parseInlineYamlMap(trimmed.sliced(3, trimmed.size() - 4)));
            continue;
        }
        if (trimmed.startsWith(u"- name:")) {
            keep();
            entry = Json::object();
            (*entry)["name"] = toStd(unquote(trimmed.sliced(7)));
            parentKey.reset();
            continue;
        }
        const qsizetype colon = trimmed.indexOf(u':');
        if (!entry || colon <= 0)
            continue;
        std::string key = toStd(text::trimmed(trimmed.first(colon)));
        const QStringView value = text::trimmedView(trimmed.sliced(colon + 1));
        const qsizetype indent = leadingSpaces(line);
        if (value.isEmpty()) {
            parentKey = std::move(key);
            parentIndent = indent;
            continue;
        }
        // A key belongs to the open parent only while it is indented deeper than the
        // parent's own line; the parent's sibling closes it.
        if (parentKey) {
            if (indent > parentIndent)
                key = *parentKey + '.' + key;
            else
                parentKey.reset();
        }
        (*entry)[key] = toStd(unquote(value));
    }
    keep();
    return maps;
}

QString mihomoProtocolLabel(const ProxyMap &map)
{
    const QString base = mapValue(map, "type").value_or(QStringLiteral("unknown")).toUpper();
    if (map.contains("reality-opts.public-key"))
        return base + QStringLiteral(" Reality");
    if (const auto network = mapValue(map, "network"))
        return base + u' ' + network->toUpper();
    if (mapValue(map, "tls") == u"true")
        return base + QStringLiteral(" TLS");
    return base;
}

Json streamSettingsFromMihomo(const ProxyMap &map)
{
    Json stream = Json::object();
    stream["network"] = toStd(mapValue(map, "network").value_or(QStringLiteral("tcp")));
    const bool reality = map.contains("reality-opts.public-key")
                         || mapValue(map, "reality-opts").value_or(QString()).contains(u"public-key");
    const auto tlsValue = mapValue(map, "tls");
    const bool tls = tlsValue == u"true" || tlsValue == u"1";
    const std::string serverName =
        toStd(mapValue(map, "servername").value_or(mapValue(map, "sni").value_or(mapValue(map, "server").value_or(QString()))));
    if (reality) {
        stream["security"] = "reality";
        Json settings = Json::object();
        settings["serverName"] = serverName;
        settings["publicKey"] = toStd(mapValue(map, "reality-opts.public-key").value_or(QString()));
        settings["shortId"] = toStd(mapValue(map, "reality-opts.short-id").value_or(QString()));
        settings["fingerprint"] = toStd(mapValue(map, "client-fingerprint").value_or(QStringLiteral("chrome")));
        stream["realitySettings"] = std::move(settings);
    } else if (tls) {
        stream["security"] = "tls";
        Json settings = Json::object();
        settings["serverName"] = serverName;
        settings["allowInsecure"] = mapValue(map, "skip-cert-verify") == u"true";
        if (const auto fingerprint = mapValue(map, "client-fingerprint"))
            settings["fingerprint"] = toStd(*fingerprint);
        stream["tlsSettings"] = std::move(settings);
    }
    return stream;
}

Json baseXrayConfig(Json outbound, const QString &remarks)
{
    Json config = readers::objectWithRoom(7);
    config["remarks"] = toStd(remarks);
    config["log"] = {{"loglevel", "none"}};
    config["inbounds"] = readers::localProxyInbounds();
    config["outbounds"] = Json::array({
        std::move(outbound),
        Json{{"protocol", "freedom"}, {"tag", "direct"}},
        Json{{"protocol", "blackhole"}, {"tag", "block"}},
    });
    Json rule = Json::object();
    rule["inboundTag"] = Json::array({"socks", "http"});
    rule["outboundTag"] = "proxy";
    config["routing"] = {{"domainStrategy", "IPIfNonMatch"}, {"rules", Json::array({std::move(rule)})}};
    Json system = Json::object();
    system["statsInboundDownlink"] = true;
    system["statsInboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    system["statsOutboundUplink"] = true;
    config["policy"] = {{"system", std::move(system)}};
    config["stats"] = Json::object();
    return config;
}

std::optional<Json> xrayConfigFromMihomoProxy(const ProxyMap &map)
{
    const auto typeValue = mapValue(map, "type");
    const auto server = mapValue(map, "server");
    const auto port = text::parseDecimalInt(mapValue(map, "port").value_or(QString()));
    if (!typeValue || !server || !port)
        return std::nullopt;
    const QString type = typeValue->toLower();

    Json settings = Json::object();
    if (type == u"vless" || type == u"vmess") {
        Json user = Json::object();
        user["id"] = toStd(mapValue(map, "uuid").value_or(mapValue(map, "id").value_or(QString())));
        user["encryption"] = toStd(mapValue(map, "encryption").value_or(QStringLiteral("none")));
        if (const auto flow = mapValue(map, "flow"))
            user["flow"] = toStd(*flow);
        Json entry = Json::object();
        entry["address"] = toStd(*server);
        entry["port"] = *port;
        entry["users"] = Json::array({std::move(user)});
        settings["vnext"] = Json::array({std::move(entry)});
    } else if (type == u"trojan") {
        Json entry = Json::object();
        entry["address"] = toStd(*server);
        entry["port"] = *port;
        entry["password"] = toStd(mapValue(map, "password").value_or(QString()));
        settings["servers"] = Json::array({std::move(entry)});
    } else if (type == u"ss") {
        Json entry = Json::object();
        entry["address"] = toStd(*server);
        entry["port"] = *port;
        entry["method"] = toStd(mapValue(map, "cipher").value_or(QStringLiteral("2022-blake3-aes-128-gcm")));
        entry["password"] = toStd(mapValue(map, "password").value_or(QString()));
        settings["servers"] = Json::array({std::move(entry)});
    } else {
        return std::nullopt;
    }

    Json outbound = Json::object();
    outbound["tag"] = "proxy";
    outbound["protocol"] = type == u"ss" ? std::string("shadowsocks") : toStd(type);
    outbound["settings"] = std::move(settings);
    outbound["streamSettings"] = streamSettingsFromMihomo(map);
    return baseXrayConfig(std::move(outbound), mapValue(map, "name").value_or(*server));
}

VpnServerList parseMihomoYaml(QStringView text)
{
    VpnServerList servers;
    // Both marks start with "prox"; one search finds either.
    bool marked = false;
    for (qsizetype at = text::indexOfAsciiInsensitive(text, QLatin1String("prox")); at >= 0 && !marked;
         at = text::indexOfAsciiInsensitive(text, QLatin1String("prox"), at + 1)) {
        marked = text::startsWithAsciiInsensitive(text, at, QLatin1String("proxies:"))
                 || text::startsWithAsciiInsensitive(text, at, QLatin1String("proxy-providers:"));
    }
    if (!marked)
        return servers;
    for (const ProxyMap &map : extractYamlProxyMaps(text)) {
        const auto typeValue = mapValue(map, "type");
        const auto server = mapValue(map, "server");
        const auto port = text::parseDecimalInt(mapValue(map, "port").value_or(QString()));
        if (!typeValue || !server || !port)
            continue;
        const QString type = typeValue->toLower();
        if (type != u"vless" && type != u"trojan" && type != u"vmess" && type != u"ss")
            continue;
        const auto config = xrayConfigFromMihomoProxy(map);
        if (!config)
            continue;
        const QString rawName = mapValue(map, "name").value_or(*server);
        VpnServer record = profileServer(kMihomoProfile, map, rawName, *server, *port, mihomoProtocolLabel(map));
        record.xrayProfileJson = json::indented(*config);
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

// Servers in order of discovery, each id once (the first wins).
class UniqueServers {
public:
    bool contains(const QString &id) const { return m_ids.contains(id); }

    // Room for up to count more servers in one step: a list of thousands grown by doubling
    // would be moved and allocated again and again.
    void reserveMore(qsizetype count) { m_servers.reserve(m_servers.size() + count); }

    void add(VpnServer server)
    {
        if (m_ids.contains(server.id))
            return;
        m_ids.insert(server.id);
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
    QSet<QString> m_ids;
    VpnServerList m_servers;
};

// One run over one body. The body's decodings are worked out once and shared with the link
// extraction, which reads each text once over all of them: a link met in several decodings
// is parsed once.
class BodyReader {
public:
    explicit BodyReader(const XrayRemnawaveProfileParser &profileParser)
        : m_profileParser(profileParser), m_extractor(m_links, m_decodings)
    {
    }

    QStringList sources(const QString &body) { return expandedSources(body, m_decodings); }

    // Links an earlier source gave are left out: their servers are in out already.
    void shareLinks(const QString &source, UniqueServers &out)
    {
        const QStringList links = m_extractor.extractNewUris(source);
        out.reserveMore(links.size());
        for (const QString &link : links) {
            const auto &server = m_links.parse(link);
            if (server && !out.contains(server->id))
                out.add(*server);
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
        for (const QString &link : SubscriptionLinkExtractor::extractUris(source, m_links)) {
            if (const auto &server = m_links.parse(link))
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
            const QString text = fromStd(value.get_ref<const std::string &>());
            shareLinks(text, out);
            out.append(json(text, depth + 1));
        } else if (value.is_object()) {
            const auto outbounds = value.find("outbounds");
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
    SubscriptionLinkExtractor m_extractor;
};

}  // namespace

RemnawaveFormatParser::RemnawaveFormatParser(XrayRemnawaveProfileParser profileParser)
    : m_profileParser(profileParser)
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
