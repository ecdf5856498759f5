/*
 * Assembles the Xray configuration section by section around the given outbound. The sections
 * refer to one another by tag, so the tags in the routing rules have to match those of the
 * inbounds, the outbounds and the API. isTun picks both the inbounds and the tags routed for them,
 * which keeps the two in step.
 */
#include "data/vpn/config/client_config.h"

#include "data/vpn/config/local_inbounds.h"

namespace pelq {
namespace {

namespace inbound = local_inbounds;

Json dnsServers(const AppSettings &settings)
{
    // Xray takes "localhost" as the system's own resolver.
    if (settings.dnsMode == DnsMode::system)
        return Json::array({"localhost"});
    return Json::array({toStd(dnsPrimaryAddress(settings.dnsMode)), toStd(dnsSecondaryAddress(settings.dnsMode))});
}

bool isTun(const AppSettings &settings)
{
    return settings.connectionMode == ConnectionMode::tun;
}

Json routing(const AppSettings &settings)
{
    Json rules = Json::array();
    // Xray uses the first rule that matches, so the order of these calls matters. This one leads
    // the API inbound to the "api" tag declared in clientConfig.
    rules.push_back({{"type", "field"}, {"inboundTag", Json::array({inbound::kApiTag})}, {"outboundTag", "api"}});
    const Json userInbounds =
        isTun(settings) ? Json::array({inbound::kTunTag}) : Json::array({inbound::kSocksTag, inbound::kHttpTag});
    rules.push_back({{"type", "field"}, {"inboundTag", userInbounds}, {"outboundTag", "proxy"}});
    if (settings.dnsLeakProtection)
        rules.push_back({{"type", "field"}, {"port", "53"}, {"outboundTag", "proxy"}});
    if (settings.killSwitch)
        rules.push_back(privateRangesRule("direct"));
    return {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
}

}  // namespace

Json clientDns(const AppSettings &settings)
{
    // "UseIPv4" makes the DNS section ask for IPv4 addresses only.
    return {{"servers", dnsServers(settings)}, {"queryStrategy", settings.ipv6Protection ? "UseIPv4" : "UseIP"}};
}

Json privateRangesRule(const char *outboundTag)
{
    // The private, loopback and link-local ranges of IPv4 and IPv6.
    return {{"type", "field"},
            {"ip",
             {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16", "::1/128", "fc00::/7",
              "fe80::/10"}},
            {"outboundTag", outboundTag}};
}

Json clientConfig(Json proxyOutbound, const AppSettings &settings)
{
    Json config = Json::object();
    config["log"] = {{"loglevel", settings.loggingEnabled ? "warning" : "none"}};
    config["dns"] = clientDns(settings);
    config["inbounds"] = isTun(settings) ? inbound::tunInbounds() : inbound::inbounds();

    Json direct = {{"tag", "direct"}, {"protocol", "freedom"}};
    direct["settings"] = settings.ipv6Protection ? Json::object() : Json{{"domainStrategy", "UseIPv4"}};
    // Xray sends traffic that no rule matches to the first outbound, so the proxy has to stay
    // ahead of "direct".
    config["outbounds"] =
        Json::array({std::move(proxyOutbound), std::move(direct), {{"tag", "block"}, {"protocol", "blackhole"}}});

    config["routing"] = routing(settings);
    // Traffic counters need all three sections: the policy switches them on, "stats" holds them
    // and the API's StatsService reads them out.
    config["policy"] = {{"system",
                         {{"statsInboundDownlink", true},
                          {"statsInboundUplink", true},
                          {"statsOutboundDownlink", true},
                          {"statsOutboundUplink", true}}}};
    config["stats"] = Json::object();
    config["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    return config;
}

}  // namespace pelq
