/*
 * Tells an Xray core from a V2Ray 4 core and makes a configuration match the one in use.
 * fromVersionOutput turns the text a core prints into a CoreInfo, which the other functions take
 * as given. missingCoreFeature walks the outbounds and names the first feature V2Ray 4 lacks.
 * fitToCore asks it first, throws on an answer, and otherwise renames transports in place. With an
 * Xray core the configuration stays as it is.
 */
#include "data/vpn/config/core_kind.h"

#include "core/utils/app_error.h"

#include <QRegularExpression>

namespace pelq {
namespace {

// An absent key and a value that is not a string both give an empty text, so callers can compare
// the result without checking the type first.
QString lowerText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get_ref<const std::string &>()).toLower() : QString();
}

// What one outbound needs of V2Ray 4 that it does not have.
std::optional<QString> missingInV2ray4(const Json &outbound)
{
    const QString protocol = lowerText(outbound, "protocol");
    if (protocol == u"wireguard" || protocol == u"hysteria")
        return protocol == u"wireguard" ? QStringLiteral("WireGuard") : QStringLiteral("Hysteria");
    const auto settings = outbound.find("settings");
    if (settings != outbound.end() && settings->is_object()) {
        // vless and vmess list their servers under "vnext", trojan and shadowsocks under
        // "servers"; both are searched, whatever the protocol.
        for (const char *list : {"vnext", "servers"}) {
            const auto servers = settings->find(list);
            if (servers == settings->end() || !servers->is_array())
                continue;
            for (const Json &server : *servers) {
                if (!server.is_object())
                    continue;
                // The method is matched by prefix, so "2022-blake3-aes-128-gcm" counts and
                // "aes-128-gcm" does not.
                if (lowerText(server, "method").startsWith(QLatin1String("2022-")))
                    return QStringLiteral("Shadowsocks 2022");
                const auto users = server.find("users");
                if (users == server.end() || !users->is_array())
                    continue;
                for (const Json &user : *users) {
                    // A non-empty flow is enough, whatever its value; an empty "flow" means a
                    // plain user.
                    if (user.is_object() && !lowerText(user, "flow").isEmpty())
                        return QStringLiteral("XTLS Vision");
                }
            }
        }
    }
    const auto stream = outbound.find("streamSettings");
    if (stream == outbound.end() || !stream->is_object())
        return std::nullopt;
    const QString security = lowerText(*stream, "security");
    if (security == u"reality")
        return QStringLiteral("REALITY");
    if (security == u"xtls")
        return QStringLiteral("XTLS");
    const QString network = lowerText(*stream, "network");
    if (network == u"xhttp" || network == u"splithttp")
        return QStringLiteral("XHTTP");
    if (network == u"httpupgrade")
        return QStringLiteral("HTTPUpgrade");
    if (network == u"grpc" || network == u"gun")
        return QStringLiteral("gRPC");
    return std::nullopt;
}

}  // namespace

const QString kNeedsXrayCore = QStringLiteral("Нужно ядро Xray");

QString CoreInfo::displayName() const
{
    return (kind == Kind::xray ? QStringLiteral("Xray ") : QStringLiteral("V2Ray ")) + version;
}

QString CoreInfo::kindName() const
{
    return kind == Kind::xray ? QStringLiteral("xray") : QStringLiteral("v2ray");
}

std::optional<CoreInfo> CoreInfo::fromVersionOutput(QStringView output)
{
    // The match is case-sensitive and anchored at the start of the trimmed output: "V2Ray 4.34.0
    // (…)" gives "V2Ray" and "4.34.0".
    static const QRegularExpression kFirstLine(QStringLiteral(R"(^(Xray|V2Ray) (\d+(?:\.\d+)*)\b)"));
    const auto match = kFirstLine.match(output.trimmed().toString());
    if (!match.hasMatch())
        return std::nullopt;
    CoreInfo info;
    info.kind = match.capturedView(1) == u"Xray" ? Kind::xray : Kind::v2ray;
    info.version = match.captured(2);
    // Only the part before the first dot is compared: "4.34.0" gives "4" and passes, "5.1.0" gives
    // "5" and is refused.
    if (info.kind == Kind::v2ray && info.version.section(u'.', 0, 0) != u"4")
        return std::nullopt;
    return info;
}

std::optional<QString> missingCoreFeature(const Json &config, const CoreInfo &core)
{
    if (core.kind == CoreInfo::Kind::xray || !config.is_object())
        return std::nullopt;
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return std::nullopt;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        if (auto missing = missingInV2ray4(outbound))
            return missing;
    }
    return std::nullopt;
}

void fitToCore(Json &config, const CoreInfo &core)
{
    // The check comes before the first write, so config is unchanged when this throws.
    if (const auto missing = missingCoreFeature(config, core))
        throw StateError(QStringLiteral("%1: сервер использует %2, а установлено ядро %3.")
                             .arg(kNeedsXrayCore, *missing, core.displayName()));
    if (core.kind == CoreInfo::Kind::xray)
        return;
    auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return;
    for (Json &outbound : *outbounds) {
        if (!outbound.is_object())
            continue;
        auto stream = outbound.find("streamSettings");
        // The name is compared in lower case, so "RAW" is renamed too; outbounds on other
        // transports are left alone.
        if (stream == outbound.end() || !stream->is_object() || lowerText(*stream, "network") != u"raw")
            continue;
        (*stream)["network"] = "tcp";
        // The settings must move together with the name, because the core looks them up under the
        // transport's own key. They are copied before the old key is erased, and replace a
        // "tcpSettings" already there.
        if (auto raw = stream->find("rawSettings"); raw != stream->end()) {
            (*stream)["tcpSettings"] = *raw;
            stream->erase("rawSettings");
        }
    }
}

}  // namespace pelq
