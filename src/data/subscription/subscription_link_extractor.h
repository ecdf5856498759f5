#pragma once

#include <QStringList>

namespace pelq {

class ShareLinkCache;

// Finds every share link in an arbitrary text: plain lists, base64 blobs (nested up to four
// times) and JSON documents that carry links in their string values.
class SubscriptionLinkExtractor {
public:
    // Each link once, in order of first discovery. Never throws.
    static QStringList extractUris(const QString &text);
    // The same, with the share-link parses kept in cache for the caller to reuse.
    static QStringList extractUris(const QString &text, ShareLinkCache &cache);
};

}  // namespace pelq
