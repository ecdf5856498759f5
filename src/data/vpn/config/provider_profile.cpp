/*
 * Turns a provider's JSON profile into a configuration the client can run and measure.
 * adaptProviderProfile first notes which settings the profile decides, then works on its own copy
 * in a fixed order: nest outbounds, drop geo rules, type the rules, add the stats API, apply the
 * user's settings. The steps lean on each other: injectStatsApi leaves the API rule first in the
 * list, and applySettings inserts right behind it. A section of the wrong type ends the adaptation
 * with a TypeError thrown by section.
 */
#include "data/vpn/config/provider_profile.h"

#include "core/utils/app_error.h"
#include "data/vpn/config/client_config.h"
#include "data/vpn/config/local_inbounds.h"
#include "data/vpn/config/xray_outbound.h"

namespace pelq {
namespace {

// Outbounds the client adds to a provider's profile, named so they meet none of its own.
const char *const kBlockTag = "pelq-block";
const char *const kDirectTag = "pelq-direct";

// These labels are both the result of settingsTheProfileDecides and the keys applySettings looks
// up, so both must go on using the same constants.
const QString kDecidesDns = QStringLiteral("DNS");
const QString kDecidesKillSwitch = QStringLiteral("Kill Switch");

bool startsWithGeo(const Json &value)
{
    if (!value.is_string())
        return false;
    const auto &text = value.get_ref<const std::string &>();
    return text.starts_with("geoip:") || text.starts_with("geosite:");
}

// Descends into nested arrays and stops at the first geo entry. Objects, numbers and null count as
// no reference.
bool referencesGeo(const Json &value)
{
    if (value.is_array()) {
        for (const Json &element : value) {
            if (referencesGeo(element))
                return true;
        }
        return false;
    }
    return startsWithGeo(value);
}

// A present, non-null member; TypeError when it has another type than wanted.
const Json *section(const Json &object, const char *key, Json::value_t wanted)
{
    // A null section is treated like an absent one. The pointer returned points into object, so it
    // must not be used after that member is replaced or removed.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (it->type() != wanted)
        throw TypeError(QStringLiteral("\"%1\" has an unexpected type").arg(QString::fromLatin1(key)));
    return &*it;
}

bool isTagged(const Json &value, const char *key, const char *tag)
{
    if (!value.is_object())
        return false;
    const auto it = value.find(key);
    return it != value.end() && it->is_string() && it->get_ref<const std::string &>() == tag;
}

// Current Xray reads a routing rule without its type; older cores and V2Ray refuse the whole
// configuration. Called once the sections' types are known.
void typeRoutingRules(Json &config)
{
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object())
        return;
    const auto rules = routing->find("rules");
    if (rules == routing->end() || !rules->is_array())
        return;
    for (Json &rule : *rules) {
        if (!rule.is_object() || rule.contains("type"))
            continue;
        // The type is set first and the rule's own members are laid over it: {"outboundTag": "a"}
        // becomes {"type": "field", "outboundTag": "a"}. Rules that already have a type were
        // skipped above, so none is overridden.
        Json typed = {{"type", "field"}};
        typed.update(rule);
        rule = std::move(typed);
    }
}

// The tag of the first outbound that tunnels: where the DNS-leak rule sends port 53.
std::optional<std::string> firstProxyTag(const Json &config)
{
    const Json *outbounds = section(config, "outbounds", Json::value_t::array);
    if (!outbounds)
        return std::nullopt;
    for (const Json &outbound : *outbounds) {
        // A routing rule can name an outbound only by its tag, so a tunnelling outbound without a
        // text tag is passed over for the next one.
        if (!isXrayProxyOutbound(outbound))
            continue;
        const auto tag = outbound.find("tag");
        if (tag != outbound.end() && tag->is_string())
            return tag->get<std::string>();
    }
    return std::nullopt;
}

bool hasRules(const Json &config)
{
    // Answers false for a section of the wrong type instead of throwing, and an empty rule list
    // counts as no rules.
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object())
        return false;
    const auto rules = routing->find("rules");
    return rules != routing->end() && rules->is_array() && !rules->empty();
}

void appendOutbound(Json &config, Json outbound)
{
    // The outbound goes to the end because the core sends unmatched traffic to the first outbound;
    // putting a block or direct outbound there would change the profile's default route.
    Json &outbounds = config["outbounds"];
    if (!outbounds.is_array())
        outbounds = Json::array();
    outbounds.push_back(std::move(outbound));
}

// The settings apply wherever the profile decides nothing itself: DNS when it has no "dns",
// the kill switch's private ranges when it has no rules of its own; DNS queries through the
// tunnel and no IPv6 destinations always, as rules right after the API's, before the
// profile's own.
void applySettings(Json &config, const AppSettings &settings, const QStringList &decided)
{
    // The list was taken from the untouched profile; by now the API rule is present, and asking
    // again would give another answer.
    if (!decided.contains(kDecidesDns))
        config["dns"] = clientDns(settings);
    Json added = Json::array();
    if (settings.dnsLeakProtection) {
        // Without a tagged proxy outbound there is nowhere to send the queries, so no rule is
        // added.
        if (const auto proxy = firstProxyTag(config))
            added.push_back({{"type", "field"}, {"port", "53"}, {"outboundTag", *proxy}});
    }
    if (settings.ipv6Protection) {
        // "::/0" covers every IPv6 address; the rule needs the blackhole outbound added next,
        // since its tag must exist.
        added.push_back({{"type", "field"}, {"ip", Json::array({"::/0"})}, {"outboundTag", kBlockTag}});
        appendOutbound(config, {{"tag", kBlockTag}, {"protocol", "blackhole"}});
    }
    if (settings.killSwitch && !decided.contains(kDecidesKillSwitch)) {
        added.push_back(privateRangesRule(kDirectTag));
        appendOutbound(config, {{"tag", kDirectTag}, {"protocol", "freedom"}});
    }
    // begin() + 1 needs at least one rule, which injectStatsApi has put there. With every setting
    // on and none decided by the profile, the list becomes: API, port 53, "::/0", private ranges,
    // then the profile's own rules. The first match wins, so this order gives the protections
    // precedence over the profile.
    Json &rules = config["routing"]["rules"];
    rules.insert(rules.begin() + 1, added.begin(), added.end());
}

}  // namespace

Json adaptProviderProfile(Json profile, const AppSettings &settings)
{
    if (!profile.is_object())
        throw TypeError(QStringLiteral("the profile is not a JSON object"));
    // Must come before the steps below: stripGeoRules can empty the rule list and injectStatsApi
    // always adds a rule. A profile whose only rule uses "geoip:" still counts as having decided
    // the kill switch.
    const QStringList decided = settingsTheProfileDecides(profile);
    Json log = Json::object();
    // Other log members, such as file paths, are kept; only the level is replaced.
    if (const Json *existing = section(profile, "log", Json::value_t::object))
        log = *existing;
    log["loglevel"] = settings.loggingEnabled ? "warning" : "none";
    profile["log"] = std::move(log);
    nestFlatOutbounds(profile);
    stripGeoRules(profile);
    // Follows stripGeoRules, which has by now thrown if "routing" or "rules" had the wrong type.
    typeRoutingRules(profile);
    injectStatsApi(profile);
    applySettings(profile, settings, decided);
    return profile;
}

QStringList settingsTheProfileDecides(const Json &profile)
{
    QStringList decided;
    if (!profile.is_object())
        return decided;
    if (profile.contains("dns"))
        decided.append(kDecidesDns);
    if (hasRules(profile))
        decided.append(kDecidesKillSwitch);
    return decided;
}

void nestFlatOutbounds(Json &config)
{
    // The rewriting is done on a copy that replaces the list at the end, because section gives
    // read-only access.
    const Json *outbounds = section(config, "outbounds", Json::value_t::array);
    if (!outbounds)
        return;
    Json nested = *outbounds;
    for (Json &outbound : nested) {
        if (!outbound.is_object())
            continue;
        const auto settings = outbound.find("settings");
        // An "address" directly in the settings marks the flat form; outbounds without it are left
        // as they are.
        if (settings == outbound.end() || !settings->is_object() || !settings->contains("address"))
            continue;
        const std::string protocol = outbound.value("protocol", std::string());
        const bool users = protocol == "vless" || protocol == "vmess";
        if (!users && protocol != "trojan" && protocol != "shadowsocks")
            continue;
        // With the nested list already present, that list stands and the flat members are not
        // merged into it.
        if (settings->contains(users ? "vnext" : "servers"))
            continue;
        // vless and vmess name the server, then its users; trojan and shadowsocks keep all
        // in the server entry.
        Json server = Json::object();
        Json user = Json::object();
        // For vless, {"address": "h", "port": 443, "id": "u"} splits into a server with "address"
        // and "port" and a user with "id". For trojan the same loop puts each member in the
        // server.
        for (auto it = settings->begin(); it != settings->end(); ++it) {
            if (!users || it.key() == "address" || it.key() == "port")
                server[it.key()] = it.value();
            else
                user[it.key()] = it.value();
        }
        if (users) {
            // The core requires vless users to state their encryption, so the flat form's omission
            // is filled with "none".
            if (protocol == "vless" && !user.contains("encryption"))
                user["encryption"] = "none";
            server["users"] = Json::array({std::move(user)});
        }
        *settings = Json{{users ? "vnext" : "servers", Json::array({std::move(server)})}};
    }
    config["outbounds"] = std::move(nested);
}

void stripGeoRules(Json &config)
{
    const Json *routing = section(config, "routing", Json::value_t::object);
    if (!routing)
        return;
    const Json *rules = section(*routing, "rules", Json::value_t::array);
    if (!rules)
        return;

    Json kept = Json::array();
    for (const Json &rule : *rules) {
        if (rule.is_object()) {
            const auto ip = rule.find("ip");
            if (ip != rule.end() && referencesGeo(*ip))
                continue;
            const auto domain = rule.find("domain");
            if (domain != rule.end() && referencesGeo(*domain))
                continue;
        }
        kept.push_back(rule);
    }
    Json &target = config["routing"];
    target["rules"] = std::move(kept);
    const auto strategy = target.find("domainStrategy");
    // Both strategies resolve a domain in order to test it against IP rules; "AsIs" matches the
    // name as it came. This is reached only when the profile has a rule list.
    if (strategy != target.end() && strategy->is_string()) {
        const auto &value = strategy->get_ref<const std::string &>();
        if (value == "IPIfNonMatch" || value == "IPOnDemand")
            *strategy = "AsIs";
    }
}

void injectStatsApi(Json &config)
{
    // The core counts traffic only when "stats" is present, even as an empty object, so a null is
    // replaced and an existing object is kept.
    const auto stats = config.find("stats");
    if (stats == config.end() || stats->is_null())
        config["stats"] = Json::object();
    // "api" and "policy" are replaced outright, whatever the profile had there; the two policy
    // flags switch on the per-outbound counters.
    config["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    config["policy"] = {{"system", {{"statsOutboundDownlink", true}, {"statsOutboundUplink", true}}}};

    Json inbounds = Json::array();
    if (const Json *existing = section(config, "inbounds", Json::value_t::array)) {
        // An inbound already tagged "api" is dropped so the tag stays unique, which also keeps a
        // second call from adding another. The text must equal kApiTag, the tag apiInbound gives.
        for (const Json &inbound : *existing) {
            if (!isTagged(inbound, "tag", "api"))
                inbounds.push_back(inbound);
        }
    }
    inbounds.push_back(local_inbounds::apiInbound());
    config["inbounds"] = std::move(inbounds);

    // The default stands in for an absent or null section; an existing one is copied whole, so
    // members such as "domainStrategy" survive.
    Json routing = {{"rules", Json::array()}};
    if (const Json *existing = section(config, "routing", Json::value_t::object))
        routing = *existing;
    // The API rule stands first so that no rule of the profile can catch the stats query, and
    // applySettings counts on it being at index 0.
    Json rules = Json::array({{{"type", "field"}, {"inboundTag", Json::array({"api"})}, {"outboundTag", "api"}}});
    if (const Json *existing = section(routing, "rules", Json::value_t::array)) {
        for (const Json &rule : *existing) {
            if (!isTagged(rule, "outboundTag", "api"))
                rules.push_back(rule);
        }
    }
    routing["rules"] = std::move(rules);
    config["routing"] = std::move(routing);
}

}  // namespace pelq
