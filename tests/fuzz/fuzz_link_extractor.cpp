// Any text gives a list of links, each once, never a crash.
#include "data/subscription/subscription_link_extractor.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Invalid UTF-8 becomes replacement characters, so every input reaches the extractor.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QStringList links = pelq::SubscriptionLinkExtractor::extractUris(text);
    // The set collapses equal links: two the same give 1 against 2, and the trap reports it to the
    // fuzzer as a crash.
    if (QSet<QString>(links.begin(), links.end()).size() != links.size())
        __builtin_trap();
    for (const QString &link : links) {
        if (!link.contains(QStringLiteral("://")))
            __builtin_trap();
    }
    return 0;
}
