#include "data/subscription/subscription_server_filter.h"

#include "core/utils/text.h"

#include <QSet>

namespace pelq {
namespace {

// Links are looked at whole: eight characters at a time, without branches.
bool holdsCyrillic(QStringView text)
{
    const auto isCyrillic = [](char16_t c) { return unsigned(char16_t(c - 0x0400) < 0x100); };
    const char16_t *const data = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        unsigned any = 0;
        for (int k = 0; k < 8; ++k)
            any |= isCyrillic(data[i + k]);
        if (any)
            return true;
    }
    for (; i < size; ++i) {
        if (isCyrillic(data[i]))
            return true;
    }
    return false;
}

bool isBlockedText(const QString &text)
{
    static const QStringList kStubMarks = {
        QStringLiteral("не поддерживается"),
        QStringLiteral("not supported"),
        QStringLiteral("unsupported"),
        QStringLiteral("application not supported"),
        QStringLiteral("приложение не поддерживается"),
    };
    // Every mark contains "support" or is Cyrillic, so most texts (links and names without
    // Cyrillic) are cleared without lower-casing them. No letter outside ASCII lower-cases
    // into "support".
    if (!holdsCyrillic(text) && text::indexOfAsciiInsensitive(text, QLatin1String("support")) < 0)
        return false;
    const QString lower = text.toLower();
    return std::any_of(kStubMarks.begin(), kStubMarks.end(), [&](const QString &mark) { return lower.contains(mark); });
}

bool isValidHost(const QString &host, int port)
{
    if (host.isEmpty() || port < 1 || port > 65535)
        return false;
    // No letter outside ASCII lower-cases into one of "localhost".
    const QLatin1String localhost("localhost");
    return host != u"0.0.0.0" && host != u"127.0.0.1"
           && !(host.size() == localhost.size() && text::startsWithAsciiInsensitive(host, 0, localhost));
}

bool isValid(const VpnServer &server)
{
    if (server.hasXrayProfile() || server.hasSingboxProfile())
        return isValidHost(server.host, server.port) && !isBlockedText(server.name);
    return isValidHost(server.host, server.port) && !isBlockedText(server.name) && !isBlockedText(server.shareUri);
}

}  // namespace

VpnServerList SubscriptionServerFilter::filter(VpnServerList servers)
{
    if (!filterInPlace(servers))
        servers.clear();
    return servers;
}

bool SubscriptionServerFilter::filterInPlace(VpnServerList &servers)
{
    // The kept servers move forward within the list: a second list would be as large again.
    // Until one is kept, none moves.
    QSet<QString> ids;
    ids.reserve(servers.size());
    qsizetype kept = 0;
    for (qsizetype i = 0; i < servers.size(); ++i) {
        VpnServer &server = servers[i];
        if (!isValid(server) || ids.contains(server.id))
            continue;
        ids.insert(server.id);
        if (kept != i)
            servers[kept] = std::move(server);
        ++kept;
    }
    if (kept == 0)
        return false;
    servers.resize(kept);
    return true;
}

}  // namespace pelq
