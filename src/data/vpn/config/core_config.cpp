#include "data/vpn/config/core_config.h"

#include "core/utils/app_error.h"
#include "core/utils/text.h"
#include "data/vpn/config/client_config.h"
#include "data/vpn/config/provider_profile.h"
#include "data/vpn/config/share_link_proxy.h"
#include "data/vpn/config/xray_outbound.h"
#include "data/vpn/config/xray_tunnel_check.h"

#include <algorithm>
#include <variant>

namespace pelq {
namespace {

// Deeper documents are not real profiles; refusing them keeps the recursive JSON writer off
// a stack it could exhaust.
constexpr int kMaxProfileDepth = 256;

bool nestedTooDeep(QStringView text)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            if (++depth > kMaxProfileDepth)
                return true;
        } else if (c == u']' || c == u'}') {
            --depth;
        }
    }
    return false;
}

[[noreturn]] void refuseUnreadable()
{
    throw StateError(QStringLiteral("Профиль сервера не читается. Выберите другой сервер."));
}

Json readObject(const QString &text)
{
    if (nestedTooDeep(text))
        refuseUnreadable();
    const std::optional<Json> value = json::tryParse(text.toUtf8());
    if (!value || !value->is_object())
        refuseUnreadable();
    return *value;
}

bool hasScheme(const VpnServer &server, QLatin1String scheme)
{
    return text::startsWithAsciiInsensitive(server.shareUri, 0, scheme);
}

// The outbound tagged "proxy" of a profile the client wrote itself in an older stored form.
std::optional<Json> clientProfileOutbound(const QString &profileText)
{
    Json profile = readObject(profileText);
    const auto outbounds = profile.find("outbounds");
    if (outbounds == profile.end() || !outbounds->is_array())
        return std::nullopt;
    for (Json &outbound : *outbounds) {
        const auto tag = outbound.is_object() ? outbound.find("tag") : outbound.end();
        if (tag != outbound.end() && tag->is_string() && tag->get_ref<const std::string &>() == "proxy")
            return std::move(outbound);
    }
    return std::nullopt;
}

bool takesUserTraffic(const Json &inbound)
{
    const auto protocol = inbound.is_object() ? inbound.find("protocol") : inbound.end();
    return protocol != inbound.end() && protocol->is_string()
           && carriesUserTraffic(fromStd(protocol->get_ref<const std::string &>()).toLower());
}

std::optional<Json> proxyOutboundOfBareProfile(Json profile)
{
    const auto inbounds = profile.find("inbounds");
    if (inbounds != profile.end() && inbounds->is_array()
        && std::any_of(inbounds->begin(), inbounds->end(), takesUserTraffic))
        return std::nullopt;
    try {
        nestFlatOutbounds(profile);
    } catch (const TypeError &) {
        return std::nullopt;
    }
    const auto outbounds = profile.find("outbounds");
    if (outbounds == profile.end() || !outbounds->is_array())
        return std::nullopt;
    for (Json &outbound : *outbounds) {
        if (isXrayProxyOutbound(outbound)) {
            outbound["tag"] = "proxy";
            return std::move(outbound);
        }
    }
    return std::nullopt;
}

struct ProxyOutbound {
    Json outbound;
};
struct ProviderProfile {
    Json profile;
};

// What the server gives to build from: one outbound, or a whole profile of the provider's.
std::variant<ProxyOutbound, ProviderProfile> sourceOf(const VpnServer &server)
{
    if (server.hasXrayOutbound()) {
        Json outbound = readObject(*server.xrayOutboundJson);
        outbound["tag"] = "proxy";
        return ProxyOutbound{std::move(outbound)};
    }
    // Servers cached before the client stored outbounds carry the profile it built around one:
    // an ss link's is made again from the link, a converted entry's outbound taken from it.
    if (server.hasXrayProfile() && hasScheme(server, QLatin1String("ss://")))
        return ProxyOutbound{xrayOutbound(shareLinkProxy(server.shareUri))};
    if (server.hasXrayProfile()
        && (hasScheme(server, QLatin1String("singbox-profile://"))
            || hasScheme(server, QLatin1String("mihomo-profile://")))) {
        if (auto outbound = clientProfileOutbound(*server.xrayProfileJson))
            return ProxyOutbound{std::move(*outbound)};
    }
    if (server.hasXrayProfile()) {
        Json profile = readObject(*server.xrayProfileJson);
        // A profile with no door for the user's traffic is only its outbounds: the client's
        // own configuration goes around its proxy.
        if (auto outbound = proxyOutboundOfBareProfile(profile))
            return ProxyOutbound{std::move(*outbound)};
        return ProviderProfile{std::move(profile)};
    }
    return ProxyOutbound{xrayOutbound(shareLinkProxy(server.shareUri))};
}

Json unfittedConfig(const VpnServer &server, const AppSettings &settings)
{
    if (server.unsupportedReason)
        throw StateError(*server.unsupportedReason + QStringLiteral(". Выберите другой сервер."));
    auto source = sourceOf(server);
    if (auto *proxy = std::get_if<ProxyOutbound>(&source))
        return clientConfig(std::move(proxy->outbound), settings);
    try {
        return adaptProviderProfile(std::move(std::get<ProviderProfile>(source).profile), settings);
    } catch (const TypeError &) {
        // The core would refuse it too; the client's protections could not be added to it.
        refuseUnreadable();
    }
}

}  // namespace

Json CoreConfig::build(const VpnServer &server, const AppSettings &settings, const CoreInfo &core)
{
    Json config = unfittedConfig(server, settings);
    fitToCore(config, core);
    requireTunnelled(config);
    return config;
}

QString CoreConfig::text(const VpnServer &server, const AppSettings &settings, const CoreInfo &core)
{
    return json::indented(build(server, settings, core));
}

std::optional<QString> CoreConfig::missingCoreFeature(const VpnServer &server, const CoreInfo &core)
{
    if (core.kind == CoreInfo::Kind::xray)
        return std::nullopt;
    try {
        return pelq::missingCoreFeature(unfittedConfig(server, AppSettings{}), core);
    } catch (const AppError &) {
        return std::nullopt;
    }
}

QStringList CoreConfig::settingsTheServerDecides(const VpnServer &server)
{
    try {
        const auto source = sourceOf(server);
        if (const auto *provider = std::get_if<ProviderProfile>(&source))
            return settingsTheProfileDecides(provider->profile);
    } catch (const AppError &) {
    }
    return {};
}

}  // namespace pelq
