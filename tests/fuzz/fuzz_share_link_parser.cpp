// Any text handed over as a share link gives a server or nothing, never a crash.
#include "data/subscription/share_link_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString link = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto server = pelq::ShareLinkParser::parse(link)) {
        // The identity is the trimmed link, and it serialises.
        if (server->id.size() != 36 || server->shareUri.isEmpty())
            __builtin_trap();
        (void)server->toJson().dump();
    }
    return 0;
}
