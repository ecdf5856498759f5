#include "data/subscription/mihomo_proxy_reader.h"

#include "core/utils/text.h"
#include "data/subscription/reader_support.h"

#include <string_view>

namespace pelq::mihomo {
namespace {

// Flow collections nested deeper are dropped: no real entry comes close.
constexpr int kMaxFlowDepth = 16;

// Room for the keys of an entry: a panel's entry has a dozen or so, and an entry grown key by
// key would copy all it holds each time it grows.
constexpr std::size_t kEntryKeys = 16;

// The value without white space at either end and without its quotes, as UTF-8.
std::string unquote(QStringView value)
{
    const QStringView trimmed = text::trimmedView(value);
    if (trimmed.size() >= 2
        && ((trimmed.front() == u'"' && trimmed.back() == u'"')
            || (trimmed.front() == u'\'' && trimmed.back() == u'\'')))
        return toStd(trimmed.sliced(1, trimmed.size() - 2));
    return toStd(trimmed);
}

// A reader of one flow collection ("{a: b, c: [d, 'e,f']}"): texts stay texts, quotes keep
// their commas, brackets nest.
class FlowReader {
public:
    explicit FlowReader(QStringView source) : m_source(source) {}

    // A map or list starting at the current position; nothing when it is not closed.
    std::optional<Json> collection(int depth = 0)
    {
        skipSpace();
        if (atEnd() || depth > kMaxFlowDepth)
            return std::nullopt;
        const QChar open = m_source[m_at];
        if (open != u'{' && open != u'[')
            return std::nullopt;
        const bool isMap = open == u'{';
        const QChar close = isMap ? u'}' : u']';
        ++m_at;
        Json result = isMap ? Json::object() : Json::array();
        while (true) {
            skipSpace();
            if (atEnd())
                return std::nullopt;
            if (m_source[m_at] == close) {
                ++m_at;
                return result;
            }
            if (m_source[m_at] == u',') {
                ++m_at;
                continue;
            }
            // A closing bracket of the other kind reads as nothing: it is stepped over.
            const qsizetype before = m_at;
            if (isMap) {
                const QString key = scalar(true);
                skipSpace();
                Json value = "";
                if (!atEnd() && m_source[m_at] == u':') {
                    ++m_at;
                    auto read = item(depth);
                    if (!read)
                        return std::nullopt;
                    value = std::move(*read);
                }
                if (!key.isEmpty())
                    result[toStd(key)] = std::move(value);
            } else {
                auto read = item(depth);
                if (!read)
                    return std::nullopt;
                result.push_back(std::move(*read));
            }
            if (m_at == before)
                ++m_at;
        }
    }

    bool atEnd() const { return m_at >= m_source.size(); }

private:
    std::optional<Json> item(int depth)
    {
        skipSpace();
        if (!atEnd() && (m_source[m_at] == u'{' || m_source[m_at] == u'['))
            return collection(depth + 1);
        return Json(toStd(scalar(false)));
    }

    // A quoted text, or plain text up to the next separator (":" too for a key).
    QString scalar(bool key)
    {
        skipSpace();
        if (!atEnd() && (m_source[m_at] == u'"' || m_source[m_at] == u'\'')) {
            const QChar quote = m_source[m_at++];
            QString value;
            while (!atEnd()) {
                const QChar c = m_source[m_at++];
                if (quote == u'"' && c == u'\\' && !atEnd()) {
                    value += m_source[m_at++];
                } else if (c == quote) {
                    // '' inside single quotes is one quote.
                    if (quote == u'\'' && !atEnd() && m_source[m_at] == u'\'') {
                        value += u'\'';
                        ++m_at;
                        continue;
                    }
                    break;
                } else {
                    value += c;
                }
            }
            return value;
        }
        const qsizetype start = m_at;
        while (!atEnd()) {
            const QChar c = m_source[m_at];
            if (c == u',' || c == u'}' || c == u']' || (key && c == u':'))
                break;
            ++m_at;
        }
        return text::trimmed(m_source.sliced(start, m_at - start));
    }

    void skipSpace()
    {
        while (!atEnd() && (m_source[m_at] == u' ' || m_source[m_at] == u'\t'))
            ++m_at;
    }

    QStringView m_source;
    qsizetype m_at = 0;
};

// The map's members under prefix: nested maps flattened, lists of texts kept as lists.
void flattenInto(ProxyMap &map, const std::string &prefix, const Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            flattenInto(map, prefix.empty() ? it.key() : prefix + '.' + it.key(), it.value());
    } else if (value.is_array()) {
        Json texts = Json::array();
        for (const Json &element : value) {
            if (element.is_string())
                texts.push_back(element);
        }
        map[prefix] = std::move(texts);
    } else {
        map[prefix] = value;
    }
}

qsizetype leadingSpaces(QStringView line)
{
    qsizetype count = 0;
    while (count < line.size() && line[count] == u' ')
        ++count;
    return count;
}

bool startsFlow(QStringView value)
{
    return value.startsWith(u'{') || value.startsWith(u'[');
}

// A block value: a flow collection flattened in place, anything else a text.
void putValue(ProxyMap &map, const std::string &key, QStringView value)
{
    if (startsFlow(value)) {
        FlowReader reader(value);
        if (auto collection = reader.collection()) {
            flattenInto(map, key, *collection);
            return;
        }
    }
    map[key] = unquote(value);
}

// Entries are made with room for a whole proxy; one that stayed small gives the room back, so
// a body of near-empty entries holds no more than it says.
void keepEntry(QList<ProxyMap> &maps, ProxyMap &&entry, QList<qsizetype> *starts, qsizetype start)
{
    auto &members = entry.get_ref<Json::object_t &>();
    if (members.size() * 2 < members.capacity())
        members.shrink_to_fit();
    maps.append(std::move(entry));
    if (starts)
        starts->append(start);
}

}  // namespace

QList<ProxyMap> extractProxyMaps(QStringView document, QList<qsizetype> *starts)
{
    QList<ProxyMap> maps;
    if (starts)
        starts->clear();
    bool inSection = false;
    std::optional<ProxyMap> entry;
    qsizetype entryIndent = 0;
    qsizetype entryStart = 0;
    // The open parents of the current line: their indentation and flattened key.
    QList<std::pair<qsizetype, std::string>> parents;
    const auto keep = [&] {
        if (entry)
            keepEntry(maps, std::move(*entry), starts, entryStart);
        entry.reset();
        parents.clear();
    };

    for (QStringView rawLine : document.tokenize(u'\n')) {
        if (rawLine.endsWith(u'\r'))
            rawLine.chop(1);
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
            parents.clear();
            continue;
        }
        if (!inSection)
            continue;
        if (!line.startsWith(u' ') && !line.startsWith(u'-')) {
            // The next top-level key ends the section.
            keep();
            return maps;
        }
        const qsizetype indent = leadingSpaces(line);
        const qsizetype lineStart = rawLine.data() - document.data();
        if (trimmed.startsWith(u"- {")) {
            keep();
            FlowReader reader(trimmed.sliced(2));
            if (auto inlineEntry = reader.collection(); inlineEntry && inlineEntry->is_object()) {
                ProxyMap map = readers::objectWithRoom(kEntryKeys);
                flattenInto(map, std::string(), *inlineEntry);
                keepEntry(maps, std::move(map), starts, lineStart);
            }
            continue;
        }
        if (trimmed.startsWith(u"- name:")) {
            keep();
            entry = readers::objectWithRoom(kEntryKeys);
            entryIndent = indent;
            entryStart = lineStart;
            (*entry)["name"] = unquote(trimmed.sliced(7));
            continue;
        }
        if (!entry)
            continue;
        if (trimmed.startsWith(u'-') && indent <= entryIndent) {
            // Another entry, of a form not read (its name not first): it ends this one.
            keep();
            continue;
        }
        if (trimmed.startsWith(u"- ")) {
            // An item of the open parent's block list.
            if (parents.isEmpty() || indent < parents.last().first)
                continue;
            Json &list = (*entry)[parents.last().second];
            if (!list.is_array())
                list = Json::array();
            list.push_back(unquote(trimmed.sliced(2)));
            continue;
        }
        const qsizetype colon = trimmed.indexOf(u':');
        if (colon <= 0)
            continue;
        // A key belongs to the open parents indented less than itself; a sibling closes them.
        while (!parents.isEmpty() && indent <= parents.last().first)
            parents.removeLast();
        std::string key = unquote(trimmed.first(colon));
        if (!parents.isEmpty())
            key = parents.last().second + '.' + key;
        const QStringView value = text::trimmedView(trimmed.sliced(colon + 1));
        if (value.isEmpty()) {
            parents.append({indent, std::move(key)});
            continue;
        }
        putValue(*entry, key, value);
    }
    keep();
    return maps;
}

std::optional<QString> text(const ProxyMap &map, const char *key)
{
    // Found by a view: its length, measured once, sets apart most keys without comparing them.
    const auto it = map.find(std::string_view(key));
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

namespace {

// A list's texts, or a text standing for a list: split at its commas, or whole where an item
// may hold one (a path).
enum class Commas { split, keep };
QStringList textsOf(const ProxyMap &map, const char *key, Commas commas = Commas::split)
{
    QStringList values;
    const auto it = map.find(std::string_view(key));
    if (it == map.end())
        return values;
    if (it->is_array()) {
        for (const Json &element : *it)
            values.append(fromStd(element.get<std::string>()));
    } else if (it->is_string() && commas == Commas::keep) {
        values.append(fromStd(it->get_ref<const std::string &>()));
    } else if (it->is_string()) {
        for (const QString &piece : fromStd(it->get_ref<const std::string &>()).split(u','))
            if (!piece.trimmed().isEmpty())
                values.append(piece.trimmed());
    }
    if (commas == Commas::keep)
        values.removeAll(QString());
    return values;
}

bool isTrue(const ProxyMap &map, const char *key)
{
    const auto value = text(map, key);
    return value == u"true" || value == u"1";
}

XrayStream streamOf(const ProxyMap &map, const QString &type, const QString &server)
{
    XrayStream stream;
    stream.network = text(map, "network").value_or(QStringLiteral("tcp"));
    const auto publicKey = text(map, "reality-opts.public-key");
    // Trojan is TLS whether or not the entry says so.
    if (publicKey)
        stream.security = QStringLiteral("reality");
    else if (isTrue(map, "tls") || type == u"trojan")
        stream.security = QStringLiteral("tls");
    stream.serverName = text(map, "servername").value_or(text(map, "sni").value_or(server));
    stream.fingerprint = text(map, "client-fingerprint");
    if (publicKey) {
        // REALITY needs a browser fingerprint; Mihomo's default is Chrome's.
        if (!stream.fingerprint)
            stream.fingerprint = QStringLiteral("chrome");
        stream.publicKey = publicKey;
        stream.shortId = text(map, "reality-opts.short-id").value_or(QString());
    } else if (stream.security == u"tls") {
        stream.allowInsecure = isTrue(map, "skip-cert-verify");
    }
    stream.alpn = textsOf(map, "alpn");

    if (stream.network == u"ws") {
        stream.path = text(map, "ws-opts.path");
        stream.host = text(map, "ws-opts.headers.Host");
        if (isTrue(map, "ws-opts.v2ray-http-upgrade"))
            stream.network = QStringLiteral("httpupgrade");
    } else if (stream.network == u"grpc") {
        stream.serviceName = text(map, "grpc-opts.grpc-service-name");
    } else if (stream.network == u"h2") {
        stream.path = text(map, "h2-opts.path");
        stream.hosts = textsOf(map, "h2-opts.host");
    } else if (stream.network == u"http") {
        // Mihomo's "http" is TCP dressed as HTTP/1.1 requests.
        stream.network = QStringLiteral("tcp");
        stream.httpHeader = true;
        // The core picks one of the header's request paths per request, so every one is kept.
        stream.paths = textsOf(map, "http-opts.path", Commas::keep);
        stream.hosts = textsOf(map, "http-opts.headers.Host");
    }
    return stream;
}

}  // namespace

std::optional<Conversion> toXrayProxy(const ProxyMap &map)
{
    const auto typeValue = text(map, "type");
    const auto server = text(map, "server");
    const auto port = text::parseDecimalInt(text(map, "port").value_or(QString()));
    if (!typeValue || !server || !port)
        return std::nullopt;
    const QString type = typeValue->toLower();
    Conversion conversion;
    XrayProxy &proxy = conversion.proxy;
    proxy.address = *server;
    proxy.port = *port;
    if (type == u"vless" || type == u"vmess") {
        proxy.protocol = type;
        proxy.id = text(map, "uuid").value_or(text(map, "id").value_or(QString()));
        // Mihomo writes "" for none, which the core refuses.
        proxy.encryption = text(map, "encryption").value_or(QString());
        if (text::trimmedView(proxy.encryption).isEmpty())
            proxy.encryption = QStringLiteral("none");
        proxy.flow = text(map, "flow");
        proxy.alterId = text::parseDecimalInt(text(map, "alterId").value_or(QString())).value_or(0);
        proxy.vmessSecurity = text(map, "cipher").value_or(QStringLiteral("auto"));
    } else if (type == u"trojan") {
        proxy.protocol = type;
        proxy.password = text(map, "password").value_or(QString());
    } else if (type == u"ss") {
        proxy.protocol = QStringLiteral("shadowsocks");
        proxy.method = text(map, "cipher").value_or(QStringLiteral("2022-blake3-aes-128-gcm"));
        proxy.password = text(map, "password").value_or(QString());
        if (const auto plugin = text(map, "plugin"); plugin && !plugin->isEmpty())
            conversion.unsupported = readers::unsupportedPluginReason(*plugin);
    } else {
        return std::nullopt;
    }
    proxy.stream = streamOf(map, type, *server);
    return conversion;
}

}  // namespace pelq::mihomo
