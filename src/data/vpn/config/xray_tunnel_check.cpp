/*
 * Refuses an Xray configuration whose user traffic would not leave through a proxy.
 * requireTunnelled takes each inbound that programs send traffic into and, for TCP and UDP
 * separately, looks for the first rule that takes all of it. The target of that rule, or the first
 * outbound when there is no such rule, must be of a proxy protocol. Outbounds answers that
 * question and balancerOf looks up balancers. Rules for part of the traffic are passed over, not
 * judged. Success is a plain return; a refusal is a StateError with a message for the user.
 */
#include "data/vpn/config/xray_tunnel_check.h"

#include "core/utils/app_error.h"
#include "data/vpn/config/xray_outbound.h"

#include <QStringList>

#include <algorithm>

namespace pelq {
namespace {

// Rule keys that narrow a rule to part of the traffic.
const QStringList kNarrowingKeys = {
    QStringLiteral("domain"),   QStringLiteral("domains"),    QStringLiteral("ip"),
    QStringLiteral("port"),     QStringLiteral("sourcePort"), QStringLiteral("source"),
    QStringLiteral("sourceIP"), QStringLiteral("user"),       QStringLiteral("protocol"),
    QStringLiteral("attrs"),    QStringLiteral("localIP"),    QStringLiteral("localPort"),
    QStringLiteral("process"),  QStringLiteral("vlessRoute"), QStringLiteral("domainMatcher"),
};

// Empty for a missing key and for a value that is not text, so callers need not tell these apart
// from an empty text. The object must really be a JSON object.
QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get_ref<const std::string &>()) : QString();
}

// Accepts a single text or a list of texts, the two ways a tag condition can be written. The
// comparison is exact, and list elements that are not text are skipped.
bool listHolds(const Json &value, const QString &wanted)
{
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>()) == wanted;
    if (value.is_array()) {
        for (const Json &element : value) {
            if (element.is_string() && fromStd(element.get_ref<const std::string &>()) == wanted)
                return true;
        }
    }
    return false;
}

// Whether the rule takes all traffic of the inbound tagged tag on network ("tcp" or "udp").
bool takesAllOf(const Json &rule, const QString &tag, QLatin1String network)
{
    if (!rule.is_object())
        return false;
    // A rule without this key applies to every inbound, so only a condition that fails to name the
    // tag rules it out.
    const auto inboundTag = rule.find("inboundTag");
    if (inboundTag != rule.end() && !listHolds(*inboundTag, tag))
        return false;
    // One such key is enough to make the rule partial. A condition missing from kNarrowingKeys
    // would make its rule count as taking everything and hide the rules after it from the check.
    for (auto it = rule.begin(); it != rule.end(); ++it) {
        if (kNarrowingKeys.contains(QString::fromStdString(it.key())))
            return false;
    }
    // A network condition narrows to the networks it names; the core reads them in any case,
    // as a text "tcp,udp" or a list.
    const auto networks = rule.find("network");
    // Without a network condition the rule covers both TCP and UDP.
    if (networks == rule.end() || networks->is_null())
        return true;
    QStringList named;
    if (networks->is_string())
        named = text(rule, "network").split(u',');
    else if (networks->is_array()) {
        for (const Json &element : *networks) {
            if (element.is_string())
                named.append(fromStd(element.get_ref<const std::string &>()));
        }
    }
    // "tcp, UDP" splits into "tcp" and " UDP"; trimming and ignoring case make the second match
    // udp. An empty list names no network, so the rule takes nothing.
    return std::any_of(named.begin(), named.end(),
                       [&](const QString &name) { return name.trimmed().compare(network, Qt::CaseInsensitive) == 0; });
}

// The one way out for a failed check. The detail goes into the brackets of the message, so it
// should be a short phrase that says what is wrong.
[[noreturn]] void refuse(const QString &detail)
{
    throw StateError(QStringLiteral("Конфигурация сервера отправляет трафик мимо VPN (%1). Подключение отменено, "
                                    "выберите другой сервер.")
                         .arg(detail));
}

// The outbounds reduced to tag and protocol, kept in configuration order because the first one is
// the default. The require methods return quietly when all is well and throw through refuse
// otherwise.
class Outbounds {
public:
    explicit Outbounds(const Json &config)
    {
        const auto list = config.find("outbounds");
        if (list != config.end() && list->is_array()) {
            for (const Json &outbound : *list) {
                // The protocol is lowered here once, as isXrayProxyProtocol compares exactly. Tags
                // keep their case.
                if (outbound.is_object())
                    m_list.append({text(outbound, "tag"), text(outbound, "protocol").toLower()});
            }
        }
    }

    // The first outbound with the tag decides. A tag that no outbound has is refused as well,
    // since nothing shows where its traffic would go.
    void requireProxy(const QString &tag) const
    {
        for (const auto &[outboundTag, protocol] : m_list) {
            if (outboundTag == tag)
                return requireProxyProtocol(tag, protocol);
        }
        refuse(QStringLiteral("исходящий «%1» не описан").arg(tag));
    }

    // Xray uses the first outbound for traffic no rule matches, so only that one is looked at.
    void requireDefaultProxy() const
    {
        if (m_list.isEmpty())
            refuse(QStringLiteral("нет ни одного исходящего"));
        requireProxyProtocol(m_list.first().first, m_list.first().second);
    }

    // Every outbound a balancer may pick, by the tag prefixes of its selector, and the one it
    // falls back to.
    void requireBalancerProxies(const QString &tag, const QStringList &selector, const QString &fallback) const
    {
        // The fallback is optional, but when named it must be a proxy like the rest.
        if (!fallback.isEmpty())
            requireProxy(fallback);
        bool any = false;
        for (const auto &[outboundTag, protocol] : m_list) {
            const QString &candidate = outboundTag;
            // Selectors are prefixes: "proxy-" picks "proxy-a" and "proxy-b" but not "direct".
            const bool picked = std::any_of(selector.begin(), selector.end(),
                                            [&](const QString &prefix) { return candidate.startsWith(prefix); });
            if (!picked)
                continue;
            any = true;
            requireProxyProtocol(outboundTag, protocol);
        }
        // A selector that picks nothing is refused even when the fallback is a proxy.
        if (!any)
            refuse(QStringLiteral("балансировщик «%1» не выбирает ни одного исходящего").arg(tag));
    }

private:
    // Shared by the three checks above. A missing protocol is empty, fails the test and appears as
    // "?" in the message.
    static void requireProxyProtocol(const QString &tag, const QString &protocol)
    {
        if (!isXrayProxyProtocol(protocol))
            refuse(QStringLiteral("исходящий «%1» типа «%2»")
                       .arg(tag, protocol.isEmpty() ? QStringLiteral("?") : protocol));
    }

    // Tag and lower-case protocol of each outbound.
    QList<QPair<QString, QString>> m_list;
};

struct Balancer {
    QStringList selector;
    QString fallbackTag;
};

// An unknown tag gives an empty Balancer, which picks no outbound and so is refused by
// requireBalancerProxies. The search does not stop at the first match: if several balancers share
// the tag, their selectors are added up and all get checked.
Balancer balancerOf(const Json &routing, const QString &tag)
{
    Balancer found;
    const auto balancers = routing.find("balancers");
    if (balancers == routing.end() || !balancers->is_array())
        return found;
    for (const Json &balancer : *balancers) {
        if (!balancer.is_object() || text(balancer, "tag") != tag)
            continue;
        found.fallbackTag = text(balancer, "fallbackTag");
        const auto prefixes = balancer.find("selector");
        if (prefixes != balancer.end() && prefixes->is_array()) {
            for (const Json &prefix : *prefixes) {
                if (prefix.is_string())
                    found.selector.append(fromStd(prefix.get_ref<const std::string &>()));
            }
        }
    }
    return found;
}

}  // namespace

// The inbounds through which programs hand over their traffic. The name must be in lower case.
// Others, such as the "dokodemo-door" one for the stats API, are not checked.
bool carriesUserTraffic(const QString &protocol)
{
    return protocol == u"socks" || protocol == u"http" || protocol == u"mixed" || protocol == u"tun";
}

void requireTunnelled(const Json &config)
{
    if (!config.is_object())
        refuse(QStringLiteral("конфигурация не читается"));
    const Outbounds outbounds(config);
    // An empty object to refer to when there is no usable routing section, so the lookups below
    // need no special case. Static, so the reference stays valid.
    static const Json kNoRouting = Json::object();
    const auto routingIt = config.find("routing");
    const Json &routing = routingIt != config.end() && routingIt->is_object() ? *routingIt : kNoRouting;
    const auto rulesIt = routing.find("rules");

    // Without inbounds no user traffic can enter, so there is nothing to refuse.
    const auto inbounds = config.find("inbounds");
    if (inbounds == config.end() || !inbounds->is_array())
        return;
    for (const Json &inbound : *inbounds) {
        if (!inbound.is_object() || !carriesUserTraffic(text(inbound, "protocol").toLower()))
            continue;
        const QString tag = text(inbound, "tag");
        // TCP and UDP each go by the first rule that takes all of theirs.
        for (const QLatin1String network : {QLatin1String("tcp"), QLatin1String("udp")}) {
            // Points into config, which does not change during the check. In a tun configuration
            // from XrayConfigBuilder the rule for "api" fails on its inboundTag, the next one
            // names "tun-in" with no other condition and is taken, and its target "proxy" is then
            // checked.
            const Json *rule = nullptr;
            if (rulesIt != routing.end() && rulesIt->is_array()) {
                for (const Json &candidate : *rulesIt) {
                    if (takesAllOf(candidate, tag, network)) {
                        rule = &candidate;
                        // Later rules cannot matter once one has taken all the traffic of this
                        // network.
                        break;
                    }
                }
            }
            if (!rule) {
                // No single rule takes everything, so what the partial rules leave over goes to
                // the default outbound.
                outbounds.requireDefaultProxy();
            } else if (const QString balancer = text(*rule, "balancerTag"); !balancer.isEmpty()) {
                const Balancer picks = balancerOf(routing, balancer);
                outbounds.requireBalancerProxies(balancer, picks.selector, picks.fallbackTag);
            } else {
                outbounds.requireProxy(text(*rule, "outboundTag"));
            }
        }
    }
}

}  // namespace pelq
