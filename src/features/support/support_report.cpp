#include "features/support/support_report.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace pelq::SupportReport {
namespace {

const QRegularExpression &shareLinkPattern()
{
    // Everything after the scheme of a share link carries the user id, password or key and
    // the server's address.
    static const QRegularExpression re(
        QStringLiteral(R"(\b(vless|vmess|trojan|ss|ssr|hysteria2?|hy2|tuic|wireguard|socks|https?)://[^\s"'<>]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString maskUrl(const QString &scheme, const QString &whole)
{
    if (scheme.compare(QStringLiteral("http"), Qt::CaseInsensitive) != 0
        && scheme.compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
        return scheme + QStringLiteral("://") + kMask;
    // A web address keeps its host (which service failed matters); the path and query hold
    // the subscription token. Credentials in the authority are dropped.
    const QUrl url(whole);
    if (!url.isValid() || url.host().isEmpty())
        return scheme + QStringLiteral("://") + kMask;
    QString out = scheme + QStringLiteral("://") + url.host();
    if (url.port() != -1)
        out += u':' + QString::number(url.port());
    if (!url.path().isEmpty() && url.path() != QStringLiteral("/"))
        out += u'/' + kMask;
    else if (url.hasQuery())
        out += QStringLiteral("/?") + kMask;
    return out;
}

bool isLoopbackOrUnspecified(const QString &ipv4)
{
    return ipv4.startsWith(QStringLiteral("127.")) || ipv4 == QStringLiteral("0.0.0.0");
}

// Each match of re replaced by what replacement makes of it.
QString replaceMatches(const QString &text, const QRegularExpression &re,
                       const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    QString rebuilt;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        rebuilt += QStringView(text).mid(last, m.capturedStart() - last);
        rebuilt += replacement(m);
        last = m.capturedEnd();
    }
    rebuilt += QStringView(text).mid(last);
    return rebuilt;
}

// The home folder where a path starts with it (not "/home/ann" inside "/home/anna").
QString homeAsTilde(const QString &text, const QString &homeFolder)
{
    QString home = homeFolder;
    while (home.size() > 1 && (home.endsWith(u'/') || home.endsWith(u'\\')))
        home.chop(1);
    if (home.size() < 2)
        return text;
    QString out = text;
    // Qt gives "/" on every system; a program's own log on Windows may use backslashes.
    for (const QString &form : {home, QString(home).replace(u'/', u'\\')}) {
        const QRegularExpression re(QRegularExpression::escape(form) + QStringLiteral(R"((?![^/\\\s"':;,)\]]))"),
                                    QRegularExpression::CaseInsensitiveOption);
        out.replace(re, QStringLiteral("~"));
    }
    return out;
}

}  // namespace

QString redact(const QString &text, const QStringList &secrets, const QString &homeFolder)
{
    QString out = homeAsTilde(text, homeFolder);
    // Longest first, so a host inside an address is not masked before the address.
    QStringList literal;
    for (const QString &s : secrets)
        if (s.size() >= 4)
            literal.append(s);
    std::sort(literal.begin(), literal.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &s : literal)
        out.replace(s, kMask, Qt::CaseInsensitive);

    out = replaceMatches(out, shareLinkPattern(), [](const auto &m) { return maskUrl(m.captured(1), m.captured(0)); });

    // Keys and ids in JSON profiles and key=value text.
    static const QRegularExpression keyed(
        QStringLiteral(
            R"((["']?\b(?:id|uuid|password|pass|passwd|privateKey|private_key|publicKey|public_key|pbk|shortId|short_id|sid|psk|preSharedKey|key|token|hwid|auth)\b["']?\s*[:=]\s*)(["']?)[^"'\s,&;}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    out.replace(keyed, QStringLiteral("\\1\\2") + kMask);

    static const QRegularExpression uuid(
        QStringLiteral(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
        QRegularExpression::CaseInsensitiveOption);
    out.replace(uuid, kMask);

    static const QRegularExpression ipv4(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"));
    out = replaceMatches(out, ipv4,
                         [](const auto &m) { return isLoopbackOrUnspecified(m.captured(0)) ? m.captured(0) : kMask; });
    // IPv6 with at least three groups (times like 12:30:45 have only digits and no hex
    // letters beyond two-digit groups, so require a group of 3+ hex digits or "::").
    static const QRegularExpression ipv6(
        QStringLiteral(
            R"(\[?\b(?=[0-9a-f:]*(?:::|[0-9a-f]{3,}))(?:[0-9a-f]{1,4}:){2,7}[0-9a-f]{0,4}\b\]?|\[?::[0-9a-f]{1,4}(?::[0-9a-f]{1,4})*\]?)"),
        QRegularExpression::CaseInsensitiveOption);
    out = replaceMatches(out, ipv6, [](const auto &m) {
        const QString bare = m.captured(0).remove(u'[').remove(u']');
        return bare == QStringLiteral("::1") ? m.captured(0) : kMask;
    });
    // Host names next to a port (the core's "tcp:host:443" and "host:443"): the server and
    // the sites visited. A web address's own host (after "//") stays.
    static const QRegularExpression hostPort(
        QStringLiteral(R"((?<![/\w.-])((?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}):(\d{1,5})\b)"),
        QRegularExpression::CaseInsensitiveOption);
    out.replace(hostPort, kMask + QStringLiteral(":\\2"));
    return out;
}

QString build(const SupportReportInput &input)
{
    const QString none = QStringLiteral("—");
    QStringList lines;
    lines << QStringLiteral("PELQ VPN support report") << QStringLiteral("Version: ") + input.version
          << QStringLiteral("Operating system: ") + input.operatingSystem
          << QStringLiteral("Connection state: ") + input.connectionState
          << QStringLiteral("Last error: ") + input.lastError.value_or(none)
          << QStringLiteral("Server protocol: ") + input.serverProtocol.value_or(none)
          << QStringLiteral("Server country: ") + input.serverCountry.value_or(none) << QString()
          << QStringLiteral("Core log (last %1 lines):").arg(input.coreLines.size());
    if (input.coreLines.isEmpty())
        lines << none;
    lines << input.coreLines;
    return redact(lines.join(u'\n'), input.secrets, input.homeFolder) + u'\n';
}

}  // namespace pelq::SupportReport
