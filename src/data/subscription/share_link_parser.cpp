/*
 * Turns one share link into a server record, or into nothing when a needed part is missing or
 * malformed. ShareLinkParser::parse trims the link and picks a reader by scheme; the reader cuts
 * out host, port and a name source, and makeServer derives display name, country, city, tags and
 * load label from these. The vless and shadowsocks readers then adjust that record from the link's
 * query. Most pieces on the way are views into the link or a decoded payload, which must outlive
 * them; the record owns its strings. ShareLinkCache sits in front, so that each cache parses a
 * link once.
 */
#include "data/subscription/share_link_parser.h"

#include "core/utils/base64.h"
#include "core/utils/bypass_meta.h"
#include "core/utils/country_flag.h"
#include "core/utils/json.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "data/subscription/reader_support.h"
#include "data/vpn/config/share_link_proxy.h"

#include <QList>
#include <QVarLengthArray>
#include <array>
#include <utility>

namespace pelq {
namespace {

// What parseNameMeta reads out of a name source. countryName is set only when a spelling from
// kCountries stands in the name, while a country code may also come from a flag or a pair of
// capitals, so the code can be there without the name.
struct NameMeta {
    QString name;
    QString countryCode;
    std::optional<QString> countryName;
    std::optional<QString> city;
};

// The two strings are pointer and length only, so an entry must be built from literals.
struct CountryEntry {
    // Lengths worked out here once rather than on every comparison.
    constexpr CountryEntry(const char *keyText, const char *codeText) : key(keyText), code(codeText) {}

    QLatin1String key;  // lower case; also the spelling the name is matched against
    QLatin1String code;
};

// Also the spellings a name is searched for, in this order.
constexpr std::array<CountryEntry, 64> kCountries = {{
    {"germany", "de"},     {"usa", "us"},       {"united states", "us"},  {"netherlands", "nl"},
    {"france", "fr"},      {"uk", "gb"},        {"united kingdom", "gb"}, {"japan", "jp"},
    {"singapore", "sg"},   {"canada", "ca"},    {"sweden", "se"},         {"finland", "fi"},
    {"poland", "pl"},      {"turkey", "tr"},    {"russia", "ru"},         {"uae", "ae"},
    {"hong kong", "hk"},   {"australia", "au"}, {"brazil", "br"},         {"india", "in"},
    {"spain", "es"},       {"italy", "it"},     {"norway", "no"},         {"denmark", "dk"},
    {"switzerland", "ch"}, {"austria", "at"},   {"belgium", "be"},        {"czech", "cz"},
    {"romania", "ro"},     {"ukraine", "ua"},   {"kazakhstan", "kz"},     {"latvia", "lv"},
    {"lithuania", "lt"},   {"estonia", "ee"},   {"ireland", "ie"},        {"portugal", "pt"},
    {"mexico", "mx"},      {"argentina", "ar"}, {"chile", "cl"},          {"korea", "kr"},
    {"south korea", "kr"}, {"taiwan", "tw"},    {"indonesia", "id"},      {"malaysia", "my"},
    {"thailand", "th"},    {"vietnam", "vn"},   {"philippines", "ph"},    {"israel", "il"},
    {"saudi", "sa"},       {"qatar", "qa"},     {"bulgaria", "bg"},       {"greece", "gr"},
    {"hungary", "hu"},     {"serbia", "rs"},    {"croatia", "hr"},        {"iceland", "is"},
    {"luxembourg", "lu"},  {"slovakia", "sk"},  {"slovenia", "si"},       {"moldova", "md"},
    {"georgia", "ge"},     {"armenia", "am"},   {"azerbaijan", "az"},     {"belarus", "by"},
}};

// The letters some spelling starts with: most positions of a name start none, and are passed
// by without comparing each spelling.
constexpr std::array<bool, 128> kCountryInitials = [] {
    std::array<bool, 128> initials{};
    for (const CountryEntry &entry : kCountries) {
        // The index stays below 128 because the keys are ASCII; a key with another first letter
        // would not fit this table.
        const char initial = entry.key[0].toLatin1();
        initials[static_cast<unsigned char>(initial)] = true;
    }
    return initials;
}();

// The first country name standing as a whole word (ASCII boundaries, ASCII letter case
// ignored), in the letter case of the text.
std::optional<QString> findCountryName(QStringView text)
{
    // Positions are the outer loop, so the leftmost country wins, not the first in the table:
    // "Japan via Germany" gives "Japan". It also finds "South Korea" whole, although "korea"
    // stands earlier in the table.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t initial = text::asciiLower(text[i].unicode());
        // The size test must come first: a letter beyond ASCII would index past the end of the
        // table.
        if (initial >= kCountryInitials.size() || !kCountryInitials[initial])
            continue;
        if (i > 0 && text::isAsciiWordChar(text[i - 1]))
            continue;
        for (const CountryEntry &entry : kCountries) {
            const QLatin1String key(entry.key);
            if (key[0] != QLatin1Char(char(initial)) || !text::startsWithAsciiInsensitive(text, i, key))
                continue;
            const qsizetype end = i + key.size();
            // A spelling that runs on into a longer word only rules out itself. In "Ukraine", "uk"
            // is followed by "r" and fails, and the loop goes on to "ukraine" at the same
            // position.
            if (end < text.size() && text::isAsciiWordChar(text[end]))
                continue;
            return text.sliced(i, key.size()).toString();
        }
    }
    return std::nullopt;
}

// Compares the whole name, not a part of it. A result of findCountryName can be passed as it is,
// in whatever letter case the text had.
QString countryToCode(const QString &countryName)
{
    const QString lower = countryName.toLower();
    for (const CountryEntry &entry : kCountries) {
        if (lower == entry.key)
            return QString(entry.code);
    }
    return QStringLiteral("xx");
}

// The last resort for a country code. GE, NE and UK give "de", "nl" and "gb" instead of their own
// letters; other pairs are lower-cased without a look at kCountries, so the code may be one that
// table lacks. Without a pair the code is "xx".
QString guessCodeFromTitle(QStringView name)
{
    const auto pair = text::firstCapitalPair(name);
    if (!pair)
        return QStringLiteral("xx");
    if (*pair == u"GE")
        return QStringLiteral("de");
    if (*pair == u"NE")
        return QStringLiteral("nl");
    if (*pair == u"UA")
        return QStringLiteral("ua");
    if (*pair == u"UK")
        return QStringLiteral("gb");
    return pair->toLower();
}

// Splits on any of the separators, trims the pieces and drops empty ones.
QList<QStringView> splitTrimmed(QStringView text, std::initializer_list<char16_t> separators)
{
    // The pieces are views into text, so the caller must keep that string unchanged while it uses
    // them.
    QList<QStringView> pieces;
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        const QStringView piece = text::trimmedView(text.sliced(start, end - start));
        if (!piece.isEmpty())
            pieces.append(piece);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (std::find(separators.begin(), separators.end(), text[i].unicode()) != separators.end()) {
            flush(i);
            start = i + 1;
        }
    }
    // The last piece has no separator behind it and would be lost without this call.
    flush(text.size());
    return pieces;
}

// Takes a name source apart in a fixed order: country code from the text as it came, cleaning,
// city split, then country name from what the split left. An empty source is read as "Server".
NameMeta parseNameMeta(QStringView source)
{
    QStringView text = text::trimmedView(source);
    if (text.isEmpty())
        text = u"Server";
    const auto code = CountryFlag::codeFromText(text);
    NameMeta meta;
    meta.name = CountryFlag::cleanServerName(text);

    const auto isBypassPiece = [](QStringView piece) { return BypassMeta::fromName(piece) != BypassMeta::none(); };
    // These views point into meta.name. The city is therefore copied out before meta.name is
    // assigned, which would leave the views dangling. "Germany | Berlin" gives the name "Germany"
    // and the city "Berlin"; a third piece goes into neither.
    const QList<QStringView> bars = splitTrimmed(meta.name, {u'|'});
    if (bars.size() >= 2) {
        // A second piece that carries a bypass mark is no city. It still leaves the name here,
        // whereas a name split by dashes stays whole in that case.
        if (!isBypassPiece(bars[1]))
            meta.city = bars[1].toString();
        meta.name = bars[0].toString();
    } else if (bars.size() == 1) {
        // Dashes are tried only when bars did not split the name, so in "Germany | Frankfurt-2"
        // the city keeps its dash.
        const QList<QStringView> dashes = splitTrimmed(meta.name, {u'-', u'\u2013'});
        if (dashes.size() >= 2 && !isBypassPiece(dashes[1])) {
            meta.city = dashes[1].toString();
            meta.name = dashes[0].toString();
        }
    }

    meta.countryName = findCountryName(meta.name);
    // The code found in the full text outranks a spelled-out country, and that outranks the guess
    // from capitals.
    if (code)
        meta.countryCode = *code;
    else if (meta.countryName)
        meta.countryCode = countryToCode(*meta.countryName);
    else
        meta.countryCode = guessCodeFromTitle(meta.name);
    return meta;
}

// A record with the fields every scheme fills the same way.
VpnServer makeServer(const QString &link, const QString &nameSource, const QString &protocol, const QString &host,
                     int port)
{
    NameMeta meta = parseNameMeta(nameSource);
    // Reads the full name source, not meta.name: parseNameMeta may already have cut the piece with
    // the marks out of the name.
    const BypassMeta bypass = BypassMeta::fromName(nameSource);
    VpnServer server;
    // A version 5 UUID is computed from its input, so the same link gets the same id on every run.
    // The link includes its fragment: renaming a server in the link changes the id.
    server.id = uuid::v5Url(link);
    server.name = std::move(meta.name);
    server.countryCode = std::move(meta.countryCode);
    server.countryName = std::move(meta.countryName);
    server.city = std::move(meta.city);
    server.protocol = protocol;
    server.tags = bypass.tags;
    server.loadLabel = bypass.loadLabel;
    server.shareUri = link;
    server.host = host;
    server.port = port;
    return server;
}

// Splits "rest#fragment" at the first "#"; the fragment is percent-decoded. An undecodable
// fragment makes the whole link unreadable.
struct FragmentSplit {
    QStringView rest;
    std::optional<QString> fragment;
    // False only when the fragment could not be decoded. The fragment is empty then as well, and
    // this flag tells that case from a link without "#".
    bool ok = true;
};

FragmentSplit splitFragment(QStringView text)
{
    FragmentSplit split;
    const qsizetype hash = text.indexOf(u'#');
    if (hash < 0) {
        split.rest = text;
        return split;
    }
    split.rest = text.first(hash);
    split.fragment = text::percentDecode(text.sliced(hash + 1));
    split.ok = split.fragment.has_value();
    return split;
}

// "&"-separated key=value items, "+" and escapes decoded; a repeated key keeps its last
// value. Items stay as written (views into the link) and are decoded when asked for: a
// link has a dozen items, of which a reader wants two or three.
class Query {
public:
    // Nothing when an escape is malformed, in any item.
    static std::optional<Query> read(QStringView text)
    {
        // Decodes only to learn whether it can be done; the text is thrown away and decoded again
        // in value().
        const auto decodes = [](QStringView part) { return text::percentDecode(part, true).has_value(); };
        Query query;
        // One look at each character finds the items, their "=" and what needs decoding.
        const qsizetype size = text.size();
        for (qsizetype start = 0; start < size;) {
            qsizetype equals = -1;
            bool keyEscaped = false;
            bool keyPlus = false;
            bool valueEscaped = false;
            qsizetype end = start;
            for (; end < size; ++end) {
                const char16_t c = text[end].unicode();
                if (c == u'&')
                    break;
                // Only the first "=" divides an item: "a=b=c" has the key "a" and the value "b=c".
                // A "+" is noted for keys alone, because it decides whether the key can be
                // compared as written; values are decoded in any case.
                if (c == u'=' && equals < 0)
                    equals = end;
                else if (c == u'%')
                    (equals < 0 ? keyEscaped : valueEscaped) = true;
                else if (c == u'+' && equals < 0)
                    keyPlus = true;
            }
            // Moves start past the "&" before anything below can continue; otherwise a skipped
            // item would be read again without end. The item runs from itemStart up to end.
            const qsizetype itemStart = std::exchange(start, end + 1);
            // Skips empty items, as between the two "&" of "a=1&&b=2", and items without a key,
            // such as "=x".
            if (end == itemStart || equals == itemStart)
                continue;
            const qsizetype keyEnd = equals < 0 ? end : equals;
            const Item read{text.sliced(itemStart, keyEnd - itemStart),
                            equals < 0 ? QStringView() : text.sliced(equals + 1, end - equals - 1),
                            !keyEscaped && !keyPlus};
            if ((keyEscaped && !decodes(read.key)) || (valueEscaped && !decodes(read.value)))
                return std::nullopt;
            query.m_items.append(read);
        }
        return query;
    }

    // Gives nothing when the key is absent, but an empty string when it stands without "=" or
    // without a value. Callers rely on the difference to choose their defaults.
    std::optional<QString> value(QStringView key) const
    {
        // Goes backwards, so the last of several equal keys is met first.
        for (auto item = m_items.crbegin(); item != m_items.crend(); ++item) {
            if (item->plainKey ? item->key == key : text::percentDecode(item->key, true) == key)
                return text::percentDecode(item->value, true).value_or(QString());
        }
        return std::nullopt;
    }

private:
    // Both views point into the text given to read, which must stay unchanged as long as the Query
    // is asked.
    struct Item {
        QStringView key;
        QStringView value;
        bool plainKey;  // without escapes or "+": compared as written
    };
    // Up to 16 items are held inside the object without a heap allocation; more still fit.
    QVarLengthArray<Item, 16> m_items;
};

// Security outranks transport: "tls" with "ws" reads "VLESS TLS", and "ws" appears, as "VLESS WS",
// only when security is neither of the two. The comparison is case-sensitive.
QString vlessProtocolLabel(const QString &security, const QString &type)
{
    if (security == u"reality")
        return QStringLiteral("VLESS Reality");
    if (security == u"tls")
        return QStringLiteral("VLESS TLS");
    return QStringLiteral("VLESS ") + type.toUpper();
}

// "tags" is asked only when "tag" is absent; a "tag" that is present but empty still hides it.
// Tags keep their order in the link, and the one drawn from the fragment comes last.
QStringList extractTags(const Query &query, const std::optional<QString> &fragment)
{
    QStringList tags;
    auto value = query.value(u"tag");
    if (!value)
        value = query.value(u"tags");
    if (value) {
        for (const QStringView piece : QStringView(*value).tokenize(u',')) {
            const QStringView tag = text::trimmedView(piece);
            if (!tag.isEmpty())
                tags.append(tag.toString());
        }
    }
    if (fragment && text::indexOfAsciiInsensitive(*fragment, QLatin1String("low")) >= 0)
        tags.append(QStringLiteral("low-load"));
    return tags;
}

// Looks for the words inside the tags, so "low-load" from extractTags counts as low. Low is asked
// before medium and high: "high-speed" together with "low-load" gives "Low Load". Without a match
// the label is empty.
QString loadFromTags(const QStringList &tags)
{
    QStringList lower;
    for (const QString &tag : tags)
        lower.append(tag.toLower());
    const auto any = [&](QStringView word) {
        return std::any_of(lower.begin(), lower.end(), [&](const QString &tag) { return tag.contains(word); });
    };
    if (any(u"low"))
        return QStringLiteral("Low Load");
    if (any(u"medium"))
        return QStringLiteral("Medium Load");
    if (any(u"high"))
        return QStringLiteral("High Load");
    return {};
}

// Reads user@host:port?query#fragment. The caller must have checked the scheme, since the first 8
// characters are cut off unseen. The user part has to end in "@" but is not kept as a field; it
// survives in shareUri.
std::optional<VpnServer> parseVless(const QString &link)
{
    const FragmentSplit split = splitFragment(QStringView(link).sliced(8));
    if (!split.ok)
        return std::nullopt;
    const qsizetype at = split.rest.indexOf(u'@');
    if (at < 0)
        return std::nullopt;
    const QStringView afterAt = split.rest.sliced(at + 1);
    const qsizetype question = afterAt.indexOf(u'?');
    const QStringView address = question < 0 ? afterAt : afterAt.first(question);
    const QStringView queryText = question < 0 ? QStringView() : afterAt.sliced(question + 1);
    // The last colon divides host and port, so an IPv6 host keeps its own: "[a:b::c]:443" gives
    // the host "[a:b::c]", brackets included, and the port 443.
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const auto port = text::parseDecimalInt(address.sliced(colon + 1));
    if (!port)
        return std::nullopt;
    // One malformed escape in the query refuses the whole link here, unlike in parseShadowsocks.
    const auto query = Query::read(queryText);
    if (!query)
        return std::nullopt;

    // Without both keys the label comes out as "VLESS TCP".
    const QString protocol = vlessProtocolLabel(query->value(u"security").value_or(QStringLiteral("none")),
                                                query->value(u"type").value_or(QStringLiteral("tcp")));
    const QString host = address.first(colon).toString();
    QString nameSource;
    if (split.fragment)
        nameSource = *split.fragment;
    else if (auto remark = query->value(u"remark"))
        nameSource = *remark;
    else
        nameSource = host;

    VpnServer server = makeServer(link, nameSource, protocol, host, *port);
    // makeServer took the tags and load label from the name's bypass marks.
    const QStringList bypassTags = server.tags;
    // Tags from the query come first, then those from the name. The load label makeServer set
    // stands only if the name gave bypass tags; otherwise it is replaced by the one the query tags
    // give, even if that is empty.
    const QStringList queryTags = extractTags(*query, split.fragment);
    server.tags = queryTags + bypassTags;
    if (bypassTags.isEmpty())
        server.loadLabel = loadFromTags(queryTags);
    return server;
}

// Group 1 of "key"\s*:\s*"([^"]*)" (or [^"]+ when nonEmpty), first match.
std::optional<QString> quotedField(QStringView payload, QStringView quotedKey, bool nonEmpty)
{
    // Searches the text instead of parsing JSON, so a payload that is not valid JSON can still
    // give its fields. The value is returned as written, with escapes left in place.
    const auto skipSpace = [&](qsizetype i) {
        while (i < payload.size() && text::isRegexSpace(payload[i].unicode()))
            ++i;
        return i;
    };
    // An occurrence that does not fit is passed over and the search goes on. The same word used as
    // a value, for instance, has no colon behind it.
    for (qsizetype found = payload.indexOf(quotedKey); found >= 0; found = payload.indexOf(quotedKey, found + 1)) {
        qsizetype i = skipSpace(found + quotedKey.size());
        if (i >= payload.size() || payload[i] != u':')
            continue;
        i = skipSpace(i + 1);
        if (i >= payload.size() || payload[i] != u'"')
            continue;
        const qsizetype close = payload.indexOf(u'"', i + 1);
        if (close < 0 || (nonEmpty && close == i + 1))
            continue;
        return payload.sliced(i + 1, close - i - 1).toString();
    }
    return std::nullopt;
}

// Group 1 of "port"\s*:\s*"?(\d+)"?, first match.
std::optional<QStringView> portField(QStringView payload)
{
    // Accepts both "port":443 and "port":"443". The digits end at the first other character, and
    // the result is a view into payload, so payload must outlive it.
    const QStringView key = u"\"port\"";
    for (qsizetype found = payload.indexOf(key); found >= 0; found = payload.indexOf(key, found + 1)) {
        qsizetype i = found + key.size();
        while (i < payload.size() && text::isRegexSpace(payload[i].unicode()))
            ++i;
        if (i >= payload.size() || payload[i] != u':')
            continue;
        ++i;
        while (i < payload.size() && text::isRegexSpace(payload[i].unicode()))
            ++i;
        if (i < payload.size() && payload[i] == u'"')
            ++i;
        qsizetype end = i;
        while (end < payload.size() && text::isAsciiDigit(payload[end]))
            ++end;
        // Without a digit, as in "port":"" or "port":-1, the next occurrence is tried.
        if (end > i)
            return payload.sliced(i, end - i);
    }
    return std::nullopt;
}

// The link's body is base64 of a JSON text. A fragment is cut off before decoding and not used:
// the name comes from "ps", or from the address when "ps" is missing.
std::optional<VpnServer> parseVmess(const QString &link)
{
    QStringView body = QStringView(link).sliced(8);
    const qsizetype hash = body.indexOf(u'#');
    if (hash >= 0)
        body = body.first(hash);
    const auto payload = base64::decodeLenientUtf8(body);
    if (!payload || !payload->contains(u"\"add\""))
        return std::nullopt;
    const auto address = quotedField(*payload, u"\"add\"", true);
    const auto portText = portField(*payload);
    if (!address || !portText)
        return std::nullopt;
    const auto port = text::parseDecimalInt(*portText);
    if (!port)
        return std::nullopt;
    const auto name = quotedField(*payload, u"\"ps\"", false);
    return makeServer(link, name.value_or(*address), QStringLiteral("VMess"), *address, *port);
}

// Stricter about host and port than parseVless, but the port may be left out. The part before "@"
// may be missing too, and is not kept as a field.
std::optional<VpnServer> parseTrojan(const QString &link)
{
    // Generic URI: scheme "://" authority [path] ["?" query] ["#" fragment].
    const QStringView afterScheme = QStringView(link).sliced(9);
    // Ends the authority first, so that an "@" or ":" in the path, query or fragment cannot be
    // taken for a divider.
    qsizetype authorityEnd = 0;
    while (authorityEnd < afterScheme.size()) {
        const char16_t c = afterScheme[authorityEnd].unicode();
        if (c == u'/' || c == u'?' || c == u'#')
            break;
        ++authorityEnd;
    }
    QStringView authority = afterScheme.first(authorityEnd);
    // The last "@" counts: in "p@ss@host:443" the host is still "host".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.sliced(at + 1);

    QStringView host;
    QStringView portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // The host is kept without its brackets, unlike in parseVless: "[a:b::c]:8443" gives
        // "a:b::c" and 8443.
        host = authority.sliced(1, close - 1);
        for (const QChar c : host) {
            const char16_t u = c.unicode();
            const bool hex = text::isAsciiDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
            if (!hex && u != u':' && u != u'.')
                return std::nullopt;
        }
        const QStringView after = authority.sliced(close + 1);
        if (!after.isEmpty()) {
            if (after[0] != u':')
                return std::nullopt;
            portText = after.sliced(1);
        }
    } else {
        // Without brackets the first colon divides. A bare "a:b::c" thus leaves "b::c" as the
        // port, and the digit check below refuses it.
        const qsizetype colon = authority.indexOf(u':');
        host = colon < 0 ? authority : authority.first(colon);
        if (colon >= 0)
            portText = authority.sliced(colon + 1);
        for (const QChar c : host) {
            if (text::isRegexSpace(c.unicode()) || c.unicode() < 0x20 || c == u'[' || c == u']')
                return std::nullopt;
        }
    }
    // Zero stands for no port: "host", "host:" and "host:0" all end up with 443.
    int port = 0;
    if (!portText.isEmpty()) {
        for (const QChar c : portText) {
            if (!text::isAsciiDigit(c))
                return std::nullopt;
        }
        const auto value = text::parseDecimalInt(portText);
        if (!value)
            return std::nullopt;
        port = *value;
    }
    if (port == 0)
        port = 443;

    const QString lowerHost = host.toString().toLower();
    QString nameSource = lowerHost;
    const qsizetype hash = afterScheme.indexOf(u'#');
    if (hash >= 0) {
        const auto fragment = text::percentDecode(afterScheme.sliced(hash + 1));
        if (!fragment)
            return std::nullopt;
        // An empty fragment falls back to the host name, whereas the vless and shadowsocks readers
        // take it as the name.
        if (!fragment->isEmpty())
            nameSource = *fragment;
    }
    return makeServer(link, nameSource, QStringLiteral("Trojan"), lowerHost, port);
}

std::optional<VpnServer> parseShadowsocks(const QString &link)
{
    const FragmentSplit split = splitFragment(QStringView(link).sliced(5));
    if (!split.ok)
        return std::nullopt;
    QString main = split.rest.toString();
    std::optional<QString> plugin;
    const qsizetype question = main.indexOf(u'?');
    // The query holds views into main, so the plugin is copied out before main is shortened.
    if (question >= 0) {
        // A malformed query was never read here; it does not hide the server.
        if (const auto query = Query::read(QStringView(main).sliced(question + 1)))
            plugin = query->value(u"plugin");
        main.truncate(question);
        // The plugin form writes "host:port/?plugin=…".
        if (main.endsWith(u'/'))
            main.chop(1);
    }
    const auto ss = readShadowsocksServer(std::move(main));
    if (!ss)
        return std::nullopt;
    VpnServer server =
        makeServer(link, split.fragment.value_or(ss->host), QStringLiteral("Shadowsocks"), ss->host, ss->port);
    // The core has no SIP003 plugins: without its plugin the server would not answer.
    if (plugin && !plugin->isEmpty())
        server.unsupportedReason = readers::unsupportedPluginReason(*plugin);
    return server;
}

}  // namespace

// The trimmed link is what the readers get, so blanks around a link affect neither its id nor its
// shareUri. An unknown scheme gives nothing.
std::optional<VpnServer> ShareLinkParser::parse(const QString &link)
{
    const QString trimmed = text::trimmed(link);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Every step below reports failure by giving nothing; the catch is for the unforeseen
    // (allocation, a UUID digest failure), which must not reach the caller either.
    try {
        if (text::startsWithAsciiInsensitive(trimmed, 0, QLatin1String("vless://")))
            return parseVless(trimmed);
        if (text::startsWithAsciiInsensitive(trimmed, 0, QLatin1String("vmess://")))
            return parseVmess(trimmed);
        if (text::startsWithAsciiInsensitive(trimmed, 0, QLatin1String("trojan://")))
            return parseTrojan(trimmed);
        if (text::startsWithAsciiInsensitive(trimmed, 0, QLatin1String("ss://")))
            return parseShadowsocks(trimmed);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<VpnServer> &ShareLinkCache::parse(const QString &link)
{
    // Looked up once: a link is a few hundred characters to hash and compare.
    const auto [result, isNew] = m_results.try_emplace(link);
    // Failures are remembered too: an unreadable link leaves an empty entry and is not parsed a
    // second time. The map is node-based, so later insertions do not move the entry returned here.
    if (isNew)
        result->second = ShareLinkParser::parse(link);
    return result->second;
}

}  // namespace pelq
