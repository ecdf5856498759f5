#include "core/utils/bypass_meta.h"

namespace pelq {

BypassMeta BypassMeta::fromName(QStringView name)
{
    const QString lower = name.toString().toLower();
    if (lower.contains(QStringLiteral("без обхода")))
        return directRoute();
    if (lower.contains(QStringLiteral("обход")))
        return bypass();
    return none();
}

}  // namespace pelq
