/*
 * Cuts subscription text into profile objects, finds the proxy outbound in each and builds a
 * server from its endpoint and the profile's remarks. parseAll gets the pieces from splitDocuments
 * and hands each to a parseProfile overload; the text overload decodes its input and passes it to
 * the other, which runs fromProfileMap. The helpers answer empty for a missing part and may throw
 * for a wrong type, and parseProfile turns both into no server, so one bad profile costs only
 * itself. No state is kept between calls.
 */
#include "data/subscription/xray_remnawave_profile_parser.h"

#include "core/utils/base64.h"

#include "core/utils/app_error.h"
#include "core/utils/bypass_meta.h"
#include "core/utils/country_flag.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "data/subscription/reader_support.h"

#include <string_view>

namespace pelq {
namespace {

using namespace std::string_view_literals;

using readers::textMember;

struct Endpoint {
    QString address;
    int port = 0;
};

struct RemarksMeta {
    QString name;
    std::optional<QString> city;
    QString countryCode;
    BypassMeta bypass;
};

// A document found in the text: either decoded already or a piece of text still to decode.
struct Document {
    std::optional<Json> value;
    QString text;
};

// Tries the whole text as JSON first and falls back to cutting at braces only when that gives
// neither an array nor an object. Blank input gives an empty list.
QList<Document> splitDocuments(QStringView input)
{
    QList<Document> documents;
    const QStringView trimmed = text::trimmedView(input);
    if (trimmed.isEmpty())
        return documents;
    // The decoded string has to stay in scope for the whole function, because working is only a
    // view into it.
    const auto decoded = base64::decodeLenientUtf8(trimmed);
    const QStringView working = decoded ? QStringView(*decoded) : trimmed;

    if (auto value = readers::parseJson(working)) {
        if (value->is_array()) {
            for (Json &element : *value) {
                // Elements that are not objects are skipped, and the array is final even if
                // nothing is left: the brace scan is not tried on it.
                if (element.is_object())
                    documents.append(Document{std::move(element), {}});
            }
            return documents;
        }
        if (value->is_object()) {
            documents.append(Document{std::move(*value), {}});
            return documents;
        }
    }

    // Objects written one after another: cut at the braces outside strings.
    bool escaped = false;
    bool inString = false;
    qsizetype depth = 0;
    qsizetype start = -1;
    for (qsizetype i = 0; i < working.size(); ++i) {
        const QChar c = working[i];
        // The character after a backslash is passed over, so an escaped quote does not flip
        // inString and expose braces that belong to a string value.
        if (escaped) {
            escaped = false;
        } else if (c == u'\\') {
            escaped = true;
        } else if (c == u'"') {
            inString = !inString;
        } else if (!inString && c == u'{') {
            if (depth == 0)
                start = i;
            ++depth;
        } else if (!inString && c == u'}') {
            // Only the brace that closes the outermost level ends a document. In {"a":1}{"b":2}
            // the first cut has start 0 and i 6, so 7 characters, and the second runs from 7 to
            // 13. An object still open at the end of the text is not added.
            if (depth == 1 && start >= 0) {
                documents.append(Document{std::nullopt, working.sliced(start, i - start + 1).toString()});
                start = -1;
            }
            --depth;
        }
    }
    return documents;
}

bool isUtilityProtocol(const std::optional<QString> &protocol)
{
    return protocol && (*protocol == u"freedom" || *protocol == u"blackhole" || *protocol == u"dns");
}

// Returns a pointer into profile, so the profile must outlive it and stay unmodified; null when no
// outbound qualifies.
const Json *findProxyOutbound(const Json &profile)
{
    const auto outbounds = profile.find("outbounds"sv);
    if (outbounds == profile.end() || !outbounds->is_array())
        return nullptr;
    // The tag outranks position: with a vless outbound tagged "a" before a trojan one tagged
    // "proxy", the trojan one is chosen. The utility check keeps a freedom, blackhole or dns
    // outbound from being taken for the proxy on its tag alone.
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object() || isUtilityProtocol(textMember(outbound, "protocol")))
            continue;
        if (textMember(outbound, "tag") == u"proxy")
            return &outbound;
    }
    // Without a usable "proxy" tag, the first outbound with one of the four protocols readEndpoint
    // can read is taken.
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        const auto protocol = textMember(outbound, "protocol");
        if (protocol
            && (*protocol == u"vless" || *protocol == u"vmess" || *protocol == u"trojan"
                || *protocol == u"shadowsocks"))
            return &outbound;
    }
    return nullptr;
}

// Throws where a value has the wrong type; the caller turns that into "no server".
std::optional<Endpoint> readEndpoint(const Json &outbound)
{
    const auto protocol = textMember(outbound, "protocol");
    const auto settings = outbound.find("settings"sv);
    if (settings == outbound.end() || settings->is_null())
        return std::nullopt;
    if (!settings->is_object())
        throw TypeError(QStringLiteral("\"settings\" must be an object"));
    // The protocol decides which list holds the server: "vnext" for vless and vmess, "servers" for
    // trojan and shadowsocks. An outbound picked by its tag may have another protocol, and then
    // there is no endpoint.
    const char *listKey = nullptr;
    if (protocol == u"vless" || protocol == u"vmess")
        listKey = "vnext";
    else if (protocol == u"trojan" || protocol == u"shadowsocks")
        listKey = "servers";
    else
        return std::nullopt;
    const auto list = settings->find(listKey);
    // Current Xray examples write the server flat in "settings", without the list.
    const bool flat = list == settings->end() && settings->contains("address");
    if (!flat && (list == settings->end() || !list->is_array() || list->empty()))
        return std::nullopt;
    // Only the first entry of the list is read; a profile gives one server however many entries
    // follow.
    const Json &entry = flat ? *settings : list->front();
    if (!entry.is_object())
        throw TypeError(QStringLiteral("a server entry must be an object"));
    const auto address = textMember(entry, "address");
    const auto port = entry.find("port"sv);
    if (!address || port == entry.end() || port->is_null())
        return std::nullopt;
    // The port may be a JSON integer or text such as "443". Its value is not compared with the 1
    // to 65535 range here.
    std::optional<int> portNumber;
    if (port->is_number_integer())
        portNumber = readers::asInt(*port);
    else
        portNumber = text::parseDecimalInt(json::scalarText(*port));
    if (!portNumber)
        throw TypeError(QStringLiteral("\"port\" is not a number"));
    return Endpoint{*address, *portNumber};
}

// The checks run from the most telling to the least: xhttp over reality is labelled "VLESS
// Reality", xhttp over tls "VLESS XHTTP", and ws with neither security "VLESS WS". Other
// protocols, and VLESS without stream settings, keep their upper-cased name.
QString protocolLabel(const Json &outbound)
{
    const QString base = readers::textMemberIfText(outbound, "protocol").value_or(QStringLiteral("unknown")).toUpper();
    const auto stream = outbound.find("streamSettings"sv);
    if (stream == outbound.end() || !stream->is_object() || base != u"VLESS")
        return base;
    const auto security = readers::textMemberIfText(*stream, "security");
    const auto network = readers::textMemberIfText(*stream, "network");
    if (security == u"reality")
        return QStringLiteral("VLESS Reality");
    if (network == u"xhttp")
        return QStringLiteral("VLESS XHTTP");
    if (security == u"tls")
        return QStringLiteral("VLESS TLS");
    return QStringLiteral("VLESS ") + network.value_or(QStringLiteral("tcp")).toUpper();
}

QString countryCodeFromRemarks(QStringView remarks)
{
    const auto code = CountryFlag::codeFromText(remarks);
    // "xx" stands for no country found, so countryCode is never left unset.
    if (!code)
        return QStringLiteral("xx");
    if (*code == u"ge")
        return QStringLiteral("de");
    if (*code == u"ne")
        return QStringLiteral("nl");
    // The ISO code for the United Kingdom is "gb".
    if (*code == u"uk")
        return QStringLiteral("gb");
    return *code;
}

// Splits remarks at "|": the first piece becomes the name, the others the city, except those
// containing "обход" in any letter case. "Node | Berlin | Обход" gives the name source "Node" and
// the city "Berlin"; "Node | A | B" gives "A · B". Without a separator the whole text is the name
// source and no city is set.
RemarksMeta parseRemarksMeta(const QString &remarks)
{
    RemarksMeta meta;
    const QList<QStringView> pieces = QStringView(remarks).split(u'|');
    QStringView first = remarks;
    if (pieces.size() >= 2) {
        first = text::trimmedView(pieces[0]);
        QStringList cityParts;
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            const QStringView piece = text::trimmedView(pieces[i]);
            if (!piece.toString().toLower().contains(u"обход"))
                cityParts.append(piece.toString());
        }
        if (!cityParts.isEmpty())
            meta.city = cityParts.join(QStringLiteral(" \u00b7 "));
    }
    // The bypass data and the country are read from the full remarks, since they may stand in a
    // piece that the name and city leave out.
    meta.bypass = BypassMeta::fromName(remarks);
    meta.countryCode = countryCodeFromRemarks(remarks);
    meta.name = CountryFlag::cleanServerName(first);
    return meta;
}

std::optional<VpnServer> fromProfileMap(const Json &profile)
{
    const Json *outbound = findProxyOutbound(profile);
    if (!outbound)
        return std::nullopt;
    const auto endpoint = readEndpoint(*outbound);
    if (!endpoint)
        return std::nullopt;
    // The display text falls back from the remarks to the outbound's tag, and to the address when
    // there is no tag.
    QString remarks = text::trimmed(textMember(profile, "remarks").value_or(QString()));
    if (remarks.isEmpty())
        remarks = textMember(*outbound, "tag").value_or(endpoint->address);
    RemarksMeta meta = parseRemarksMeta(remarks);

    VpnServer server;
    server.xrayProfileJson = json::indented(profile);
    // The id is derived from the profile text just stored, so an unchanged profile keeps its id
    // across fetches, a change anywhere in it gives a new one, and identical profiles share one,
    // which SubscriptionServerFilter then reduces to a single server.
    server.id = uuid::v5Url(*server.xrayProfileJson);
    server.name = std::move(meta.name);
    server.city = std::move(meta.city);
    server.countryCode = std::move(meta.countryCode);
    server.tags = meta.bypass.tags;
    server.loadLabel = meta.bypass.loadLabel;
    server.protocol = protocolLabel(*outbound);
    // The link only names the server. Its scheme is none of those CoreConfig treats specially, so
    // the configuration is built from xrayProfileJson.
    server.shareUri = QStringLiteral("xray-profile://") + server.id;
    server.host = endpoint->address;
    server.port = endpoint->port;
    return server;
}

}  // namespace

VpnServerList XrayRemnawaveProfileParser::parseAll(const QString &text) const
{
    VpnServerList servers;
    try {
        for (const Document &document : splitDocuments(text)) {
            auto server = document.value ? parseProfile(*document.value) : parseProfile(document.text);
            if (server)
                servers.append(std::move(*server));
        }
    } catch (...) {
        // Resource exhaustion only; the profiles read so far stand.
    }
    return servers;
}

std::optional<VpnServer> XrayRemnawaveProfileParser::parseProfile(const QString &json) const
{
    try {
        const auto value = readers::parseJson(json);
        if (!value)
            return std::nullopt;
        return parseProfile(*value);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<VpnServer> XrayRemnawaveProfileParser::parseProfile(const Json &profile) const
{
    if (!profile.is_object())
        return std::nullopt;
    try {
        return fromProfileMap(profile);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace pelq
