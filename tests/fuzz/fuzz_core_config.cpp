// Any text a server carries as its provider's profile or its converted outbound gives the
// configuration the core runs, or a refusal with a message, never a crash; and what is given
// tunnels the user's traffic on whichever core.
#include "core/utils/app_error.h"
#include "data/vpn/config/core_config.h"

#include <cstddef>
#include <cstdint>

namespace {

void tryBuild(const pelq::VpnServer &server, const pelq::AppSettings &settings, const pelq::CoreInfo &core)
{
    try {
        const QString text = pelq::CoreConfig::text(server, settings, core);
        if (text.isEmpty())
            __builtin_trap();
    } catch (const pelq::AppError &error) {
        if (error.displayText().isEmpty())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The first byte picks the settings, so every protection meets every profile.
    const unsigned bits = size > 0 ? data[0] : 0;
    const pelq::AppSettings settings = pelq::AppSettings{}.copyWith({.dnsLeakProtection = (bits & 1) != 0,
                                                                     .ipv6Protection = (bits & 2) != 0,
                                                                     .killSwitch = (bits & 4) != 0,
                                                                     .loggingEnabled = (bits & 8) != 0});
    pelq::VpnServer profiled;
    profiled.id = profiled.name = QStringLiteral("p");
    profiled.shareUri = QStringLiteral("xray-profile://p");
    profiled.xrayProfileJson = text;
    pelq::VpnServer converted = profiled;
    converted.shareUri = QStringLiteral("mihomo-profile://p");
    converted.xrayProfileJson.reset();
    converted.xrayOutboundJson = text;
    for (const pelq::CoreInfo &core :
         {pelq::CoreInfo{}, pelq::CoreInfo{pelq::CoreInfo::Kind::v2ray, QStringLiteral("4.34.0")}}) {
        tryBuild(profiled, settings, core);
        tryBuild(converted, settings, core);
    }
    return 0;
}
