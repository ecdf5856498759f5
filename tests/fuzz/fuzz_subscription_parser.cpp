// Any body, with any "subscription-userinfo" header, must give a result without crashing.
// Input: header value, a 0x01 byte, then the body (no 0x01: the whole input is the body).
#include "data/subscription/remnawave_subscription_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    pelq::HeaderMap headers;
    QByteArray body = input;
    if (const qsizetype split = input.indexOf('\x01'); split >= 0) {
        headers.insert(QStringLiteral("subscription-userinfo"), QString::fromUtf8(input.first(split)));
        body = input.sliced(split + 1);
    }
    const pelq::SubscriptionParseResult result =
        pelq::RemnawaveSubscriptionParser().parse(QString::fromUtf8(body), headers);
    for (const pelq::VpnServer &server : result.servers) {
        // What the filter promises, checked on everything the fuzzer reaches.
        if (server.host.isEmpty() || server.port < 1 || server.port > 65535 || server.id.size() != 36)
            __builtin_trap();
    }
    return 0;
}
