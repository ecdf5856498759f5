#include "data/subscription/mihomo_entry_id.h"

#include "core/utils/json.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

#include <QSet>
#include <string>
#include <string_view>

namespace pelq::mihomo {
namespace {

// Every rule here is the earlier reader's, quirks included: the id is a hash of what it read,
// so reading one byte differently loses the user's server. Values are texts only.

// Trimmed, and one pair of matching outer quotes dropped; no escapes.
std::string unquote(QStringView value)
{
    const QStringView trimmed = text::trimmedView(value);
    if (trimmed.size() >= 2
        && ((trimmed.front() == u'"' && trimmed.back() == u'"')
            || (trimmed.front() == u'\'' && trimmed.back() == u'\'')))
        return toStd(trimmed.sliced(1, trimmed.size() - 2));
    return toStd(trimmed);
}

// A one-line entry's inside: split at every comma, even a quoted one.
Json inlineEntry(QStringView inside)
{
    Json map = Json::object();
    for (const QStringView piece : inside.tokenize(u',')) {
        const qsizetype colon = piece.indexOf(u':');
        if (colon <= 0)
            continue;
        map[toStd(text::trimmedView(piece.first(colon)))] = unquote(piece.sliced(colon + 1));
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

std::optional<QString> member(const Json &map, const char *key)
{
    const auto it = map.find(std::string_view(key));
    if (it == map.end())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

}  // namespace

EarlierIds::EarlierIds(QStringView document)
{
    // Equal ids: only the first entry was listed, so only it had the id.
    QSet<QString> ids;
    const auto list = [&](qsizetype offset, const Json &map) {
        const auto type = member(map, "type");
        const auto server = member(map, "server");
        const auto port = text::parseDecimalInt(member(map, "port").value_or(QString()));
        if (!type || !server || !port)
            return;
        QString lowerType = type->toLower();
        if (lowerType != u"vless" && lowerType != u"vmess" && lowerType != u"trojan" && lowerType != u"ss")
            return;
        QString id = uuid::v5Url(json::compact(map));
        const qsizetype before = ids.size();
        ids.insert(id);
        if (ids.size() == before)
            return;
        m_entries.append(Entry{offset, std::move(id), std::move(lowerType), *server, *port});
    };

    bool inSection = false;
    std::optional<Json> entry;
    qsizetype entryOffset = 0;
    // One open parent at a time: a new one replaces it.
    std::optional<std::string> parentKey;
    qsizetype parentIndent = 0;
    const auto keep = [&] {
        if (entry)
            list(entryOffset, *entry);
        entry.reset();
    };

    // The line rules are written out here again on purpose: they are the earlier reading's,
    // and must not move with the reader's own (mihomo_proxy_reader), or the ids would.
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
            entry.reset();  // dropped, not listed
            continue;
        }
        if (!inSection)
            continue;
        if (!line.startsWith(u' ') && !line.startsWith(u'-')) {
            keep();
            return;
        }
        const qsizetype offset = rawLine.data() - document.data();
        if (trimmed.startsWith(u"- {") && trimmed.endsWith(u'}')) {
            keep();
            list(offset, inlineEntry(trimmed.sliced(3, trimmed.size() - 4)));
            continue;
        }
        if (trimmed.startsWith(u"- name:")) {
            keep();
            entry = Json::object();
            entryOffset = offset;
            (*entry)["name"] = unquote(trimmed.sliced(7));
            parentKey.reset();
            continue;
        }
        // Any other line, a stray "- key: value" item too, is a key of the open entry.
        const qsizetype colon = trimmed.indexOf(u':');
        if (!entry || colon <= 0)
            continue;
        std::string key = toStd(text::trimmedView(trimmed.first(colon)));
        const QStringView value = text::trimmedView(trimmed.sliced(colon + 1));
        const qsizetype indent = leadingSpaces(line);
        if (value.isEmpty()) {
            parentKey = std::move(key);
            parentIndent = indent;
            continue;
        }
        if (parentKey) {
            if (indent > parentIndent)
                key = *parentKey + '.' + key;
            else
                parentKey.reset();
        }
        (*entry)[key] = unquote(value);
    }
    keep();
}

std::optional<QString> EarlierIds::take(qsizetype offset, QStringView type, QStringView server, int port)
{
    while (m_next < m_entries.size() && m_entries[m_next].offset < offset)
        ++m_next;
    if (m_next == m_entries.size() || m_entries[m_next].offset != offset)
        return std::nullopt;
    Entry &entry = m_entries[m_next++];
    // Lines after a stray item could overwrite the entry's server: that id named another one.
    if (entry.port != port || entry.server != server || type.compare(entry.type, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return std::move(entry.id);
}

}  // namespace pelq::mihomo
