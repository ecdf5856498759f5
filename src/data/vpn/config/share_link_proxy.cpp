/*
 * Turns a share link into an XrayProxy. shareLinkProxy picks a reader by scheme, and each reader
 * cuts the link apart, fills in the defaults of its format and returns the server with its
 * transport settings. The vless reader leaves the parsing to VlessProfile, and the shadowsocks
 * reader to readShadowsocksServer, which can also be called by itself. The readers throw
 * FormatException on a link they cannot read, while a scheme without a reader ends in
 * throwUnsupported.
 */
#include "data/vpn/config/share_link_proxy.h"

#include "core/utils/app_error.h"
#include "core/utils/base64.h"
#include "core/utils/text.h"
#include "data/vpn/config/vless_profile.h"

#include <QUrl>
#include <QUrlQuery>

namespace pelq {
namespace {

constexpr int kTrojanDefaultPort = 443;

QStringList alpnList(const std::optional<QString> &alpn)
{
    // "h2,http/1.1" gives two entries; an absent value gives an empty list.
    return alpn ? alpn->split(QLatin1Char(',')) : QStringList{};
}

QString schemeOf(const QString &uri)
{
    // Returns an empty text when there is no scheme, when it is longer than 32 characters, or when
    // it holds anything but ASCII letters, digits, "+", "-" and ".". The result is quoted in a
    // message to the user, so arbitrary link text must not get through.
    const qsizetype end = uri.indexOf(QLatin1String("://"));
    if (end <= 0 || end > 32)
        return {};
    const QString scheme = uri.left(end).toLower();
    for (QChar c : scheme) {
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.') || c.unicode() > 127)
            return {};
    }
    return scheme;
}

[[noreturn]] void throwUnsupported(const QString &uri)
{
    const QString scheme = schemeOf(uri);
    // "-profile" is 8 characters long, so chopped(8) leaves the name before it: "abc-profile" is
    // shown as "abc".
    if (scheme.endsWith(QLatin1String("-profile")))
        throw StateError(QStringLiteral("Этот сервер задан профилем «%1», который ядро Xray не может использовать. "
                                        "Выберите другой сервер.")
                             .arg(scheme.chopped(8)));
    if (scheme.isEmpty())
        throw StateError(QStringLiteral("Ссылка сервера не распознана. Выберите другой сервер."));
    throw StateError(QStringLiteral("Протокол «%1» не поддерживается. Выберите другой сервер.").arg(scheme));
}

// A vmess payload field as text: strings as they are, numbers in decimal; empty means absent.
std::optional<QString> vmessField(const Json &payload, const char *key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null())
        return std::nullopt;
    QString value;
    // Producers differ on whether a port is written as 443 or "443"; both end up as the text
    // "443". Fractions, booleans, arrays and objects count as absent.
    if (it->is_string())
        value = fromStd(it->get<std::string>());
    else if (it->is_number_integer())
        value = json::scalarText(*it);
    else
        return std::nullopt;
    value = value.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<int> vmessInt(const Json &payload, const char *key)
{
    const auto value = vmessField(payload, key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    // toInt fails on other text and on values too large for an int; these and negative numbers are
    // reported as absent, so the caller chooses between a default and a refusal.
    const int number = value->toInt(&ok);
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

XrayProxy vlessProxy(const QString &uri)
{
    const auto profile = VlessProfile::fromUri(uri);
    // Without a user id or a host the core cannot use the link at all.
    if (!profile || profile->id.trimmed().isEmpty() || profile->address.trimmed().isEmpty())
        throw FormatException(QStringLiteral("Invalid VLESS URI"));

    XrayProxy proxy{.protocol = QStringLiteral("vless"),
                    .address = profile->address,
                    .port = profile->port,
                    .id = profile->id,
                    .flow = profile->flow,
                    .encryption = profile->encryption};
    // fromUri has already put the link's host in an absent sni, so the server name is the first
    // present of sni, host and address.
    proxy.stream = XrayStream{
        .network = profile->network,
        .security = profile->security,
        .serverName = profile->sni.value_or(profile->address),
        .fingerprint = profile->fingerprint,
        .alpn = alpnList(profile->alpn),
        .publicKey = profile->publicKey,
        .shortId = profile->shortId,
        .spiderX = profile->spiderX,
        .path = profile->path,
        .host = profile->host,
        .serviceName = profile->serviceName,
    };
    proxy.stream.xhttpMode = profile->mode;
    return proxy;
}

XrayProxy vmessProxy(const QString &uri)
{
    // The common form: base64 of a JSON object with "add", "port", "id", "aid", "scy", "net",
    // "type", "host", "path", "tls", "sni", "alpn", "fp".
    const auto invalid = [] { return FormatException(QStringLiteral("Invalid VMess URI")); };
    QString payloadText = uri.mid(8);
    if (const qsizetype hash = payloadText.indexOf(QLatin1Char('#')); hash >= 0)
        payloadText.truncate(hash);
    // Base64 as the listing read it, so a link that was listed is not refused here.
    const auto text = base64::decodeLenientUtf8(payloadText);
    if (!text)
        throw invalid();
    const auto payload = json::tryParse(text->toUtf8());
    if (!payload || !payload->is_object())
        throw invalid();

    // These three have no usable default, so the link is refused without them; the remaining
    // fields fall back or stay unset.
    const auto address = vmessField(*payload, "add");
    const auto port = vmessInt(*payload, "port");
    const auto id = vmessField(*payload, "id");
    if (!address || !port || !id)
        throw invalid();

    const auto host = vmessField(*payload, "host");
    XrayProxy proxy{.protocol = QStringLiteral("vmess"),
                    .address = *address,
                    .port = *port,
                    .id = *id,
                    .alterId = vmessInt(*payload, "aid").value_or(0),
                    .vmessSecurity = vmessField(*payload, "scy").value_or(QStringLiteral("auto"))};
    proxy.stream = XrayStream{
        .network = vmessField(*payload, "net").value_or(QStringLiteral("tcp")),
        // Only TLS: the vmess form has no REALITY.
        .security = vmessField(*payload, "tls") == u"tls" ? QStringLiteral("tls") : QStringLiteral("none"),
        .serverName = vmessField(*payload, "sni").value_or(host.value_or(*address)),
        .fingerprint = vmessField(*payload, "fp"),
        .alpn = alpnList(vmessField(*payload, "alpn")),
        .path = vmessField(*payload, "path"),
        .host = host,
        // The vmess form carries the gRPC service name in "path".
        .serviceName = vmessField(*payload, "path"),
    };
    return proxy;
}

XrayProxy trojanProxy(const QString &uri)
{
    // The name after "#" is not used, and often holds characters a strict parser refuses.
    const qsizetype hash = uri.indexOf(QLatin1Char('#'));
    // QUrl also checks the port range, so a port above 65535 makes the link invalid here.
    const QUrl url(hash >= 0 ? uri.left(hash) : uri);
    if (!url.isValid())
        throw FormatException(url.errorString());
    // port(0) gives 0 when the link names no port, so both an absent port and an explicit 0 become
    // 443.
    const int port = url.port(0) > 0 ? url.port() : kTrojanDefaultPort;
    // The link writes reserved characters of the password percent-encoded; the server
    // compares the plain text.
    const auto password = text::percentDecode(url.userInfo(QUrl::FullyEncoded));
    // The password comes from the whole user part, since QUrl would otherwise split "a:b" into a
    // user name and a password. Percent-decoding can fail on a broken escape, and a wrong password
    // must not be passed on silently.
    if (!password)
        throw FormatException(QStringLiteral("Invalid percent escape in trojan password"));

    const QUrlQuery query(url);
    // An absent key gives nothing and an empty one gives an empty text, so the value_or defaults
    // below apply only to absent keys. For a repeated key the first value is taken, unlike in a
    // vless link, where the last wins.
    const auto item = [&query](const char *key) -> std::optional<QString> {
        const QString name = QString::fromLatin1(key);
        if (!query.hasQueryItem(name))
            return std::nullopt;
        return query.queryItemValue(name, QUrl::FullyDecoded);
    };
    // Panels write trojan links with an IP address and the certificate's name in "sni".
    const QString serverName = item("sni").value_or(item("peer").value_or(url.host()));
    // Links use either name for this switch, and "allowInsecure" has precedence. Certificate
    // checks are relaxed only for exactly "1" or "true"; an absent key leaves them on.
    const QString insecure = item("allowInsecure").value_or(item("insecure").value_or(QString()));
    XrayProxy proxy{.protocol = QStringLiteral("trojan"), .address = url.host(), .port = port, .password = *password};
    proxy.stream = XrayStream{
        .network = item("type").value_or(QStringLiteral("tcp")),
        // Trojan is TLS unless the link says otherwise.
        .security = item("security").value_or(QStringLiteral("tls")),
        .serverName = serverName,
        .fingerprint = item("fp"),
        .alpn = alpnList(item("alpn")),
        .allowInsecure = insecure == u"1" || insecure == u"true",
        .publicKey = item("pbk"),
        .shortId = item("sid"),
        .spiderX = item("spx"),
        .path = item("path"),
        .host = item("host"),
        .serviceName = item("serviceName"),
        .xhttpMode = item("mode"),
    };
    // "security=" with no value passes the value_or above as an empty text, so the TLS default is
    // applied again here.
    if (proxy.stream.security.isEmpty())
        proxy.stream.security = QStringLiteral("tls");
    return proxy;
}

XrayProxy shadowsocksProxy(const QString &uri)
{
    QString main = uri.mid(5);
    if (const qsizetype hash = main.indexOf(u'#'); hash >= 0)
        main.truncate(hash);
    if (const qsizetype question = main.indexOf(u'?'); question >= 0) {
        main.truncate(question);
        // The plugin form writes "host:port/?plugin=…".
        if (main.endsWith(u'/'))
            main.chop(1);
    }
    const auto server = readShadowsocksServer(main);
    if (!server)
        throw FormatException(QStringLiteral("Invalid Shadowsocks URI"));
    return XrayProxy{.protocol = QStringLiteral("shadowsocks"),
                     .address = server->host,
                     .port = server->port,
                     .password = server->password,
                     .method = server->method};
}

}  // namespace

std::optional<ShadowsocksServer> readShadowsocksServer(QString main)
{
    // "@" is not a base64 character, so its absence shows that the whole part is encoded.
    if (!main.contains(u'@')) {
        // The older form: method:password@host:port encoded as one base64 text.
        const auto decoded = base64::decodeLenientUtf8(main);
        if (!decoded)
            return std::nullopt;
        main = *decoded;
    }
    // The last "@" and the last ":" are taken because a plain password may contain both:
    // "aes-256-gcm:p@ss@h:8388" gives the user "aes-256-gcm:p@ss", host "h" and port 8388. The
    // check refuses an empty user part and a server without a port.
    const qsizetype at = main.lastIndexOf(u'@');
    const qsizetype colon = main.lastIndexOf(u':');
    if (!(at > 0 && at < colon))
        return std::nullopt;
    const QString user = main.first(at);
    ShadowsocksServer server;
    server.host = main.sliced(at + 1, colon - at - 1);
    const auto port = text::parseDecimalInt(QStringView(main).sliced(colon + 1));
    if (!port)
        return std::nullopt;
    server.port = *port;
    // These defaults stand when no method can be found below; the whole user part is then the
    // password.
    server.method = QStringLiteral("aes-128-gcm");
    server.password = user;
    // ":" is not a base64 character either, so a user part containing one is already plain text.
    // The split is at the first colon, which leaves later ones in the password: "aes-256-gcm:a:b"
    // gives the password "a:b".
    const qsizetype userColon = user.indexOf(u':');
    if (userColon > 0) {
        server.method = user.first(userColon);
        server.password = user.sliced(userColon + 1);
    } else if (const auto decoded = base64::decodeLenientUtf8(user)) {
        // The standard form carries base64("method:password") as the user part.
        const qsizetype decodedColon = decoded->indexOf(u':');
        // Text that happens to decode but has no method before a colon is not taken as
        // credentials, and the defaults remain.
        if (decodedColon > 0) {
            server.method = decoded->first(decodedColon);
            server.password = decoded->sliced(decodedColon + 1);
        }
    }
    return server;
}

XrayProxy shareLinkProxy(const QString &link)
{
    // The longest scheme tested has 9 characters, so the first 16 are enough and the rest of the
    // link need not be lowered. The readers get the link itself, whose case matters.
    const QString lower = link.left(16).toLower();
    if (lower.startsWith(QLatin1String("vless://")))
        return vlessProxy(link);
    if (lower.startsWith(QLatin1String("trojan://")))
        return trojanProxy(link);
    if (lower.startsWith(QLatin1String("vmess://")))
        return vmessProxy(link);
    if (lower.startsWith(QLatin1String("ss://")))
        return shadowsocksProxy(link);
    // A direct "proxy" outbound would carry the user's traffic untunnelled while the client
    // reports a protected connection; refuse instead.
    throwUnsupported(link);
}

}  // namespace pelq
