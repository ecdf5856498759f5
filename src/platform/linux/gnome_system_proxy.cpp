/*
 * Translates the local proxy into a list of gsettings keys and values, and reads or writes single
 * keys by running the gsettings tool. valuesFor and offValues only build lists and run nothing;
 * read, write and unavailableReason go through runSettingsTool, whose exceptions pass to the
 * caller except in unavailableReason, which turns them into a reason.
 */
#include "platform/linux/gnome_system_proxy.h"

#include "core/utils/app_error.h"

namespace pelq {
namespace {

const QString kGsettings = QStringLiteral("gsettings");
const QString kProxy = QStringLiteral("org.gnome.system.proxy");

// Makes a GVariant string; empty text becomes ''. Nothing is escaped, which suits the fixed words
// passed here.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// An empty kind means the parent schema, "http" the child org.gnome.system.proxy.http.
ProxyKey proxyKey(const QString &kind, const char *key)
{
    return {kind.isEmpty() ? kProxy : kProxy + QLatin1Char('.') + kind, QString::fromLatin1(key)};
}

}  // namespace

QCoro::Task<std::optional<QString>> GnomeProxySettings::unavailableReason(CommandRunner &runner)
{
    try {
        const QStringList arguments{QStringLiteral("writable"), kProxy, QStringLiteral("mode")};
        const QString writable = co_await runSettingsTool(runner, kGsettings, arguments);
        // The tool ran but the key is locked, for instance by an administrator; a tool that fails
        // lands in the catch below.
        if (writable != QLatin1String("true"))
            co_return QString::fromUtf8("gsettings may not change the proxy");
        co_return std::nullopt;
    } catch (const std::exception &) {
        co_return QString::fromUtf8("gsettings or its proxy schema missing");
    }
}

QList<ProxyValue> GnomeProxySettings::valuesFor(const LocalProxy &proxy) const
{
    const QString localhost = quoted(QStringLiteral("127.0.0.1"));
    const QString none = quoted(QString());
    // Unquoted, since the port is a number in GVariant text.
    const QString portText = QString::number(proxy.port);
    const QString http = QStringLiteral("http");
    const QString https = QStringLiteral("https");
    const QString socks = QStringLiteral("socks");
    QList<ProxyValue> values;
    // The other kind's host is cleared: GNOME uses every configured kind in manual mode, and a
    // host left from elsewhere would take traffic past the tunnel.
    if (proxy.kind == LocalProxy::Kind::socks) {
        values << ProxyValue{proxyKey(socks, "host"), localhost, true}
               << ProxyValue{proxyKey(socks, "port"), portText, true} << ProxyValue{proxyKey(http, "host"), none}
               << ProxyValue{proxyKey(https, "host"), none};
    } else {
        // The https pair is written too but does not identify the settings as ours; the http pair
        // and the mode do.
        values << ProxyValue{proxyKey(http, "host"), localhost, true}
               << ProxyValue{proxyKey(http, "port"), portText, true} << ProxyValue{proxyKey(https, "host"), localhost}
               << ProxyValue{proxyKey(https, "port"), portText} << ProxyValue{proxyKey(socks, "host"), none};
    }
    // The mode comes last, so manual mode starts with the hosts and ports already in place.
    values << ProxyValue{proxyKey({}, "ignore-hosts"), QStringLiteral("['localhost', '127.0.0.0/8', '::1']")}
           << ProxyValue{proxyKey({}, "mode"), quoted(QStringLiteral("manual")), true};
    return values;
}

QList<ProxyValue> GnomeProxySettings::offValues() const
{
    // Hosts and ports may stay, as GNOME ignores them in this mode.
    return {ProxyValue{proxyKey({}, "mode"), quoted(QStringLiteral("none"))}};
}

QCoro::Task<std::optional<QString>> GnomeProxySettings::read(CommandRunner &runner, ProxyKey key)
{
    // Every key of the schema has a value (its default at least).
    const QStringList arguments{QStringLiteral("get"), key.group, key.key};
    co_return co_await runSettingsTool(runner, kGsettings, arguments);
}

QCoro::Task<> GnomeProxySettings::write(CommandRunner &runner, ProxyKey key, std::optional<QString> value)
{
    // No value means reset, which returns the key to its schema default.
    const QStringList arguments = value ? QStringList{QStringLiteral("set"), key.group, key.key, *value}
                                        : QStringList{QStringLiteral("reset"), key.group, key.key};
    co_await runSettingsTool(runner, kGsettings, arguments);
}

}  // namespace pelq
