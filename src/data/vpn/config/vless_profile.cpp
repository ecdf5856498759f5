#include "data/vpn/config/vless_profile.h"

#include "core/utils/text.h"

#include <QHash>

namespace pelq {
namespace {

// application/x-www-form-urlencoded; a later repeat of a key wins.
std::optional<QHash<QString, QString>> decodeQuery(QStringView query)
{
    QHash<QString, QString> fields;
    for (QStringView pair : query.split(u'&')) {
        // Skips the gaps that "a=1&&b=2" or an empty query leave, so a link without a query gives
        // an empty table and not a failure.
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates, so "path=/a?b=c" keeps "/a?b=c" as its value. A pair
        // without "=" is a key with an empty value.
        const qsizetype eq = pair.indexOf(u'=');
        const auto key = text::percentDecode(eq < 0 ? pair : pair.left(eq), true);
        const auto value = text::percentDecode(eq < 0 ? QStringView() : pair.mid(eq + 1), true);
        if (!key || !value)
            return std::nullopt;
        fields.insert(*key, *value);
    }
    return fields;
}

std::optional<QString> field(const QHash<QString, QString> &fields, const QString &key)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace

std::optional<VlessProfile> VlessProfile::fromUri(const QString &uri)
{
    static const QString scheme = QStringLiteral("vless://");
    if (!uri.toLower().startsWith(scheme))
        return std::nullopt;

    // The comparison above used a lowered copy; the parts are cut from the original because ids,
    // keys and paths are case-sensitive. The views point into uri, which outlives them.
    QStringView rest = QStringView(uri).mid(scheme.size());
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = rest.left(hash);

    const qsizetype at = rest.indexOf(u'@');
    if (at < 0)
        return std::nullopt;
    const auto id = text::percentDecode(rest.left(at));
    if (!id)
        return std::nullopt;

    QStringView hostPort = rest.mid(at + 1);
    QStringView query;
    // The query goes before the colon is searched, or a colon in a query value would be taken for
    // the one before the port.
    if (const qsizetype question = hostPort.indexOf(u'?'); question >= 0) {
        query = hostPort.mid(question + 1);
        hostPort = hostPort.left(question);
    }
    // The last colon is used because an IPv6 host has colons of its own: "[::1]:443" gives port
    // 443.
    const qsizetype colon = hostPort.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QStringView portText = hostPort.mid(colon + 1);
    bool portOk = !portText.isEmpty();
    // toInt alone would also accept a sign or surrounding spaces, so each character must be an
    // ASCII digit. toInt then sets portOk again and catches numbers too large for an int.
    for (QChar c : portText)
        portOk = portOk && c.isDigit() && c.unicode() < 128;
    const int port = portOk ? portText.toInt(&portOk) : 0;
    if (!portOk)
        return std::nullopt;

    const auto fields = decodeQuery(query);
    if (!fields)
        return std::nullopt;

    VlessProfile profile;
    profile.id = *id;
    profile.address = hostPort.left(colon).toString();
    profile.port = port;
    profile.flow = field(*fields, QStringLiteral("flow"));
    profile.network = field(*fields, QStringLiteral("type")).value_or(QStringLiteral("tcp"));
    profile.security = field(*fields, QStringLiteral("security")).value_or(QStringLiteral("none"));
    profile.host = field(*fields, QStringLiteral("host"));
    // Without "sni" the host name takes its place; when both are absent it stays empty, and
    // vlessProxy uses the address.
    profile.sni = field(*fields, QStringLiteral("sni"));
    if (!profile.sni)
        profile.sni = profile.host;
    profile.fingerprint = field(*fields, QStringLiteral("fp"));
    profile.alpn = field(*fields, QStringLiteral("alpn"));
    // For example "%252Fws" was decoded to "%2Fws" in the table and becomes "/ws" here; a path
    // encoded once, already "/ws", does not change. A broken escape found at this point refuses
    // the link.
    if (const auto path = field(*fields, QStringLiteral("path"))) {
        // Links often carry the path encoded twice; the form decoding above removed one layer.
        profile.path = text::percentDecode(*path);
        if (!profile.path)
            return std::nullopt;
    }
    profile.serviceName = field(*fields, QStringLiteral("serviceName"));
    // Links write this key and the short id under a short or a long name; the short one is
    // preferred when both are present.
    profile.publicKey = field(*fields, QStringLiteral("pbk"));
    if (!profile.publicKey)
        profile.publicKey = field(*fields, QStringLiteral("publicKey"));
    profile.shortId = field(*fields, QStringLiteral("sid"));
    if (!profile.shortId)
        profile.shortId = field(*fields, QStringLiteral("shortId"));
    profile.spiderX = field(*fields, QStringLiteral("spx"));
    profile.encryption = field(*fields, QStringLiteral("encryption")).value_or(QStringLiteral("none"));
    // A server fixed to one xhttp mode refuses the others.
    profile.mode = field(*fields, QStringLiteral("mode"));
    return profile;
}

}  // namespace pelq
