#include "core/utils/bypass_meta.h"

#include <algorithm>

namespace pelq {

BypassMeta BypassMeta::fromName(QStringView name)
{
    // Both marks are Cyrillic: a name without Cyrillic letters (most of them) carries neither,
    // and is not lower-cased to find that out.
    const auto isCyrillic = [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; };
    if (std::none_of(name.begin(), name.end(), isCyrillic))
        return none();
    const QString lower = name.toString().toLower();
    if (lower.contains(QStringLiteral("без обхода")))
        return directRoute();
    if (lower.contains(QStringLiteral("обход")))
        return bypass();
    return none();
}

}  // namespace pelq
