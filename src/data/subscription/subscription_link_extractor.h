#pragma once

#include <QSet>
#include <QStringList>
#include <optional>

namespace pelq {

class ShareLinkCache;
struct VpnServer;
namespace readers {
class BodyDecodings;
}

// Finds every share link in an arbitrary text: plain lists, base64 blobs (nested up to four
// times) and JSON documents that carry links in their string values.
class SubscriptionLinkExtractor {
public:
    // A link and the server it reads as; the server is the cache's. Nothing for a link of a
    // kind not read (hysteria2), one that looks like a share link but cannot be read, or one
    // whose server a reader has moved out of the cache.
    struct Found {
        QString uri;
        std::optional<VpnServer> *server = nullptr;
    };

    // Each link once, in order of first discovery. Never throws.
    static QStringList extractUris(const QString &text);
    // The same with their servers, the share-link parses kept in cache for the caller to reuse.
    static QList<Found> extractLinks(const QString &text, ShareLinkCache &cache);

    // For several texts of one body read one after another (the body and its decodings):
    // the parses are kept in cache, the decodings in decodings, and a text read by an earlier
    // call is not scanned again.
    SubscriptionLinkExtractor(ShareLinkCache &cache, readers::BodyDecodings &decodings);

    // As extractLinks, less the links an earlier call on this object gave. Never throws.
    QList<Found> extractNewLinks(const QString &text);

private:
    ShareLinkCache &m_cache;
    readers::BodyDecodings &m_decodings;
    QSet<QString> m_seen;
    QStringList m_scanned;
};

}  // namespace pelq
