/*
 * Finds share links in a subscription text, whether they stand in the open, under layers of base64
 * or in JSON strings. extractNewLinks unfolds the text into its decodings and scans each; a
 * Collector then drops repeated links and keeps those that parse or at least have the shape of a
 * share URI. The links seen and texts scanned are kept in the extractor, so further calls on one
 * object give only what is new. Each result points to its server inside the ShareLinkCache, which
 * must therefore outlive the results.
 */
#include "data/subscription/subscription_link_extractor.h"

#include "core/utils/text.h"
#include "data/subscription/reader_support.h"
#include "data/subscription/share_link_parser.h"

#include <QSet>
#include <algorithm>
#include <array>

namespace pelq {
namespace {

// Wider than what ShareLinkParser reads: hysteria2 and tuic links come out without a server and
// are kept only if looksLikeShareUri accepts them.
constexpr std::array<QLatin1String, 6> kSchemes = {
    QLatin1String("vless"), QLatin1String("vmess"),     QLatin1String("trojan"),
    QLatin1String("ss"),    QLatin1String("hysteria2"), QLatin1String("tuic"),
};

// Junk ends a link too: a link that a panel's NUL bytes or invalid UTF-8 stand right
// against is read without them.
constexpr bool endsLinkAt(char16_t u)
{
    return u == u'"' || u == u'\'' || u == u'<' || u == u'>' || text::isRegexSpace(u) || text::isJunk(u);
}

bool endsLink(QChar c)
{
    // Looked up for ASCII: every character of every link is asked.
    static constexpr std::array<bool, 128> kEndsLink = [] {
        std::array<bool, 128> ends{};
        for (char16_t u = 0; u < ends.size(); ++u)
            ends[u] = endsLinkAt(u);
        return ends;
    }();
    const char16_t u = c.unicode();
    return u < kEndsLink.size() ? kEndsLink[u] : endsLinkAt(u);
}

// Every match, left to right, of the case-insensitive expression
// (vless|vmess|trojan|ss|hysteria2|tuic)://[^\s"'<>]+ with junk counted as white space
template <typename Visit>
void forEachLinkMatch(QStringView source, Visit &&visit)
{
    const QStringView separator = u"://";
    // A search for the colon alone is much faster than one for the three characters.
    const auto next = [&](qsizetype from) {
        for (qsizetype at = source.indexOf(u':', from); at >= 0; at = source.indexOf(u':', at + 1)) {
            if (source.sliced(at).startsWith(separator))
                return at;
        }
        return qsizetype(-1);
    };
    qsizetype position = 0;
    qsizetype found = next(position);
    while (found >= 0) {
        // Of the schemes that end here, the longest starts leftmost and wins.
        qsizetype start = -1;
        for (const QLatin1String scheme : kSchemes) {
            const qsizetype candidate = found - scheme.size();
            if (candidate >= position && (start < 0 || candidate < start)
                && text::startsWithAsciiInsensitive(source, candidate, scheme))
                start = candidate;
        }
        qsizetype end = found + separator.size();
        while (end < source.size() && !endsLink(source[end]))
            ++end;
        if (start >= 0 && end > found + separator.size()) {
            visit(source.sliced(start, end - start));
            position = end;
            found = next(end);
        } else {
            found = next(found + 1);
        }
    }
}

bool isSchemeChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || text::isAsciiDigit(c) || u == u'+';
}

bool isHostChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || text::isAsciiDigit(c) || u == u'.' || u == u'-';
}

// ^[a-z0-9+]+://[^@\s]+@[a-z0-9.\-]+:\d+ (case-insensitive): scheme, user, "@", host, port.
bool looksLikeShareUri(QStringView link)
{
    // Checks the beginning only: one digit after the colon is enough, and whatever follows is
    // ignored. Hosts in brackets do not pass.
    qsizetype i = 0;
    while (i < link.size() && isSchemeChar(link[i]))
        ++i;
    if (i == 0 || !link.sliced(i).startsWith(u"://"))
        return false;
    const qsizetype userStart = i + 3;
    i = userStart;
    while (i < link.size() && link[i] != u'@' && !text::isRegexSpace(link[i].unicode()))
        ++i;
    if (i == userStart || i >= link.size() || link[i] != u'@')
        return false;
    const qsizetype hostStart = ++i;
    while (i < link.size() && isHostChar(link[i]))
        ++i;
    return i > hostStart && i + 1 < link.size() && link[i] == u':' && text::isAsciiDigit(link[i + 1]);
}

// Gathers the accepted links of one extractNewLinks call. The set of seen links belongs to the
// extractor and carries over from call to call.
class Collector {
public:
    Collector(ShareLinkCache &cache, QSet<QString> &seen) : m_cache(cache), m_seen(seen) {}

    void addIfAccepted(QStringView candidate)
    {
        const QString link = candidate.toString();
        // Put in and taken out again if refused: a link is hashed once on its way.
        const qsizetype seenBefore = m_seen.size();
        m_seen.insert(link);
        if (m_seen.size() == seenBefore)
            return;
        std::optional<VpnServer> &server = m_cache.parse(link);
        // A link that gave no server is still reported if it has the shape of one, with an empty
        // server behind the pointer. A refused link leaves the set, which thus holds accepted
        // links only.
        if (!server && !looksLikeShareUri(link)) {
            m_seen.remove(link);
            return;
        }
        m_links.append({link, &server});
    }

    void scan(QStringView source, bool cutTrailingSeparators)
    {
        forEachLinkMatch(source, [&](QStringView match) {
            // In running text a comma or semicolon at the end separates links, so it is cut off;
            // within a JSON string it is left as part of the value.
            if (cutTrailingSeparators) {
                while (!match.isEmpty() && (match.back() == u',' || match.back() == u';'))
                    match.chop(1);
            }
            addIfAccepted(match);
        });
    }

    // Needed besides the scan of the raw text because JSON may write slashes as "\/": the raw text
    // then has no "://", but the parsed string does. Object keys are not searched, and values
    // nested deeper than the limit are passed over.
    void walkJson(const Json &value, int depth)
    {
        if (depth > readers::kMaxJsonDepth)
            return;
        if (value.is_string()) {
            // A value without "://" holds no link; most values are passed by unconverted.
            const std::string &text = value.get_ref<const std::string &>();
            if (text.find("://") != std::string::npos)
                scan(fromStd(text), false);
        } else if (value.is_array() || value.is_object()) {
            for (const Json &element : value)
                walkJson(element, depth + 1);
        }
    }

    QList<SubscriptionLinkExtractor::Found> takeLinks() { return std::move(m_links); }

private:
    ShareLinkCache &m_cache;
    QSet<QString> &m_seen;
    QList<SubscriptionLinkExtractor::Found> m_links;
};

// Gives the text itself, then each base64 layer found beneath it. It stops when a layer does not
// decode, decodes to itself, or the rounds are used up.
QStringList expandSources(const QString &text, readers::BodyDecodings &decodings)
{
    QStringList sources{text};
    QString current = readers::trimmedForReading(text);
    for (int round = 0; round < readers::kNestedBase64Rounds; ++round) {
        auto decoded = decodings.base64(current, readers::kMinNestedBase64);
        if (!decoded || *decoded == current)
            break;
        sources.append(*decoded);
        current = std::move(*decoded);
    }
    return sources;
}

}  // namespace

QStringList SubscriptionLinkExtractor::extractUris(const QString &text)
{
    ShareLinkCache cache;
    QStringList uris;
    // The cache dies with this function, so only the link texts may leave it, not the server
    // pointers.
    for (Found &found : extractLinks(text, cache))
        uris.append(std::move(found.uri));
    return uris;
}

QList<SubscriptionLinkExtractor::Found> SubscriptionLinkExtractor::extractLinks(const QString &text,
                                                                                ShareLinkCache &cache)
{
    readers::BodyDecodings decodings;
    // A fresh extractor has seen nothing yet, so here every distinct link counts as new.
    return SubscriptionLinkExtractor(cache, decodings).extractNewLinks(text);
}

SubscriptionLinkExtractor::SubscriptionLinkExtractor(ShareLinkCache &cache, readers::BodyDecodings &decodings)
    : m_cache(cache),
      m_decodings(decodings)
{
}

QList<SubscriptionLinkExtractor::Found> SubscriptionLinkExtractor::extractNewLinks(const QString &text)
{
    Collector collector(m_cache, m_seen);
    try {
        for (const QString &source : expandSources(text, m_decodings)) {
            // A text read before gives only links given before.
            const QStringView key = readers::withoutOuterSpace(source);
            const auto readBefore = [&](const QString &scanned) { return readers::withoutOuterSpace(scanned) == key; };
            if (std::any_of(m_scanned.cbegin(), m_scanned.cend(), readBefore))
                continue;
            collector.scan(source, true);
            if (readers::looksLikeJson(text::trimmedView(source))) {
                if (const auto &document = m_decodings.json(source))
                    collector.walkJson(*document, 0);
            }
            // Noted only after both scans are done: a text broken off by an exception is read
            // again on the next call, and m_seen keeps its links from being given twice.
            m_scanned.append(source);
        }
    } catch (...) {
        // Only resource exhaustion can land here; the links found so far stand.
    }
    return collector.takeLinks();
}

}  // namespace pelq
