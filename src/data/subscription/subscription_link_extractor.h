#pragma once

#include <QSet>
#include <QStringList>

namespace pelq {

class ShareLinkCache;
namespace readers {
class BodyDecodings;
}

// Finds every share link in an arbitrary text: plain lists, base64 blobs (nested up to four
// times) and JSON documents that carry links in their string values.
class SubscriptionLinkExtractor {
public:
    // Each link once, in order of first discovery. Never throws.
    static QStringList extractUris(const QString &text);
    // The same, with the share-link parses kept in cache for the caller to reuse.
    static QStringList extractUris(const QString &text, ShareLinkCache &cache);

    // For several texts of one body read one after another (the body and its decodings):
    // the parses are kept in cache, the decodings in decodings, and a text read by an earlier
    // call is not scanned again.
    SubscriptionLinkExtractor(ShareLinkCache &cache, readers::BodyDecodings &decodings);

    // As extractUris, less the links an earlier call on this object gave. Never throws.
    QStringList extractNewUris(const QString &text);

private:
    ShareLinkCache &m_cache;
    readers::BodyDecodings &m_decodings;
    QSet<QString> m_seen;
    QStringList m_scanned;
};

}  // namespace pelq
