/*
 * Turns the user's settings into a JSON object and back, and holds the name tables and resolver
 * addresses behind the DNS and connection modes. Each mode has one table that serves both
 * directions, so the name toJson writes is the name fromJson looks up. Absent keys and unknown
 * mode names fall back to defaults on reading. Changes go through copyWith, which builds a new
 * value and leaves the original as it was.
 */
#include "domain/models/app_settings.h"

#include "core/utils/enum_names.h"

#include <array>

namespace pelq {
namespace {

// The texts are the stored form: renaming "quad9" here would make settings already saved with it
// read back as cloudflare.
constexpr EnumNames kDnsModes(std::array{
    std::pair{DnsMode::cloudflare, "cloudflare"},
    std::pair{DnsMode::google, "google"},
    std::pair{DnsMode::quad9, "quad9"},
    std::pair{DnsMode::system, "system"},
});
constexpr EnumNames kConnectionModes(std::array{
    std::pair{ConnectionMode::tun, "tun"},
    std::pair{ConnectionMode::proxy, "proxy"},
});

// The value named by a JSON string; fallback for anything else.
template <typename Names, typename Enum>
Enum namedOr(const Names &names, const Json &value, Enum fallback)
{
    // The type check has to come first, because get_ref throws on a value that is not a string. A
    // number or null therefore gives the fallback, just as an unknown name does.
    if (!value.is_string())
        return fallback;
    return names.named(fromStd(value.get_ref<const std::string &>())).value_or(fallback);
}

const Json &memberOrNull(const Json &object, const char *key)
{
    // Static because a reference is returned: for an absent key it must still refer to a living
    // object after the call.
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

}  // namespace

QString dnsModeName(DnsMode mode)
{
    return kDnsModes.nameOf(mode);
}

DnsMode dnsModeFromJson(const Json &value)
{
    return namedOr(kDnsModes, value, DnsMode::cloudflare);
}

QStringList dnsModeNames()
{
    return kDnsModes.names();
}

QString dnsPrimaryAddress(DnsMode mode)
{
    switch (mode) {
    case DnsMode::cloudflare:
        return QStringLiteral("1.1.1.1");
    case DnsMode::google:
        return QStringLiteral("8.8.8.8");
    case DnsMode::quad9:
        return QStringLiteral("9.9.9.9");
    // Leaves the switch for the empty result, as system names no resolver of its own.
    case DnsMode::system:
        break;
    }
    return {};
}

QString dnsSecondaryAddress(DnsMode mode)
{
    switch (mode) {
    case DnsMode::cloudflare:
        return QStringLiteral("1.0.0.1");
    case DnsMode::google:
        return QStringLiteral("8.8.4.4");
    case DnsMode::quad9:
        return QStringLiteral("149.112.112.112");
    case DnsMode::system:
        break;
    }
    return {};
}

QString connectionModeName(ConnectionMode mode)
{
    return kConnectionModes.nameOf(mode);
}

ConnectionMode connectionModeFromJson(const Json &value)
{
    return namedOr(kConnectionModes, value, ConnectionMode::proxy);
}

AppSettings AppSettings::copyWith(const Changes &changes) const
{
    // Starting from a full copy is what carries vpnEngine and subscriptionRefreshHours over, since
    // no line below sets them. A given false counts as a value: killSwitch = false turns the
    // switch off, while an absent one keeps it.
    AppSettings copy = *this;
    copy.autoConnect = changes.autoConnect.value_or(autoConnect);
    copy.autoUpdateSubscription = changes.autoUpdateSubscription.value_or(autoUpdateSubscription);
    copy.connectionMode = changes.connectionMode.value_or(connectionMode);
    copy.dnsLeakProtection = changes.dnsLeakProtection.value_or(dnsLeakProtection);
    copy.dnsMode = changes.dnsMode.value_or(dnsMode);
    copy.ipv6Protection = changes.ipv6Protection.value_or(ipv6Protection);
    copy.killSwitch = changes.killSwitch.value_or(killSwitch);
    copy.launchAtStartup = changes.launchAtStartup.value_or(launchAtStartup);
    copy.loggingEnabled = changes.loggingEnabled.value_or(loggingEnabled);
    copy.subscriptionUrl = changes.subscriptionUrl.value_or(subscriptionUrl);
    return copy;
}

Json AppSettings::toJson() const
{
    Json object = Json::object();
    object["subscriptionUrl"] = toStd(subscriptionUrl);
    // Enums are stored by name and not by number, so reordering the enumerators does not change
    // what saved settings mean.
    object["vpnEngine"] = toStd(vpnEngineTypeName(vpnEngine));
    object["autoUpdateSubscription"] = autoUpdateSubscription;
    object["subscriptionRefreshHours"] = subscriptionRefreshHours;
    object["launchAtStartup"] = launchAtStartup;
    object["autoConnect"] = autoConnect;
    object["dnsMode"] = toStd(dnsModeName(dnsMode));
    object["connectionMode"] = toStd(connectionModeName(connectionMode));
    object["killSwitch"] = killSwitch;
    object["ipv6Protection"] = ipv6Protection;
    object["dnsLeakProtection"] = dnsLeakProtection;
    object["loggingEnabled"] = loggingEnabled;
    return object;
}

AppSettings AppSettings::fromJson(const Json &object)
{
    // Supplies the fallbacks, so that most defaults live only in the header's initialisers. The
    // two modes differ: their fallbacks are written in dnsModeFromJson and connectionModeFromJson
    // and must be kept equal to the header's by hand.
    const AppSettings defaults;
    AppSettings settings;
    settings.subscriptionUrl = json::optString(object, "subscriptionUrl").value_or(defaults.subscriptionUrl);
    // Gives xrayCore whatever name was stored, so settings saved with singBox are written back as
    // xrayCore at the next save.
    settings.vpnEngine = vpnEngineTypeFromId(json::optString(object, "vpnEngine"));
    settings.autoUpdateSubscription =
        json::optBool(object, "autoUpdateSubscription").value_or(defaults.autoUpdateSubscription);
    settings.subscriptionRefreshHours =
        json::optInt(object, "subscriptionRefreshHours").value_or(defaults.subscriptionRefreshHours);
    settings.launchAtStartup = json::optBool(object, "launchAtStartup").value_or(defaults.launchAtStartup);
    settings.autoConnect = json::optBool(object, "autoConnect").value_or(defaults.autoConnect);
    // An absent key arrives as null, which namedOr treats like any other value that is not a
    // string.
    settings.dnsMode = dnsModeFromJson(memberOrNull(object, "dnsMode"));
    settings.connectionMode = connectionModeFromJson(memberOrNull(object, "connectionMode"));
    settings.killSwitch = json::optBool(object, "killSwitch").value_or(defaults.killSwitch);
    settings.ipv6Protection = json::optBool(object, "ipv6Protection").value_or(defaults.ipv6Protection);
    settings.dnsLeakProtection = json::optBool(object, "dnsLeakProtection").value_or(defaults.dnsLeakProtection);
    settings.loggingEnabled = json::optBool(object, "loggingEnabled").value_or(defaults.loggingEnabled);
    return settings;
}

}  // namespace pelq
