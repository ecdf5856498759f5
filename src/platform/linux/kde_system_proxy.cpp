#include "platform/linux/kde_system_proxy.h"

#include <QDebug>

namespace pelq {
namespace {

const QString kRead = QStringLiteral("kreadconfig5");
const QString kWrite = QStringLiteral("kwriteconfig5");
// kreadconfig5 prints an empty line both for an empty and for a missing key; a default no
// real setting holds tells them apart.
const QString kUnset = QStringLiteral("\x01pelq-unset");

ProxyKey proxyKey(const char *key)
{
    return {QString::fromLatin1(KdeProxySettings::kGroup), QString::fromLatin1(key)};
}

QStringList location(const ProxyKey &key)
{
    return {QStringLiteral("--file"),  QString::fromLatin1(KdeProxySettings::kFile),
            QStringLiteral("--group"), key.group,
            QStringLiteral("--key"),   key.key};
}

// KDE's own form: scheme, host and port with a space before the port.
QString address(const char *scheme, int port)
{
    return QStringLiteral("%1://127.0.0.1 %2").arg(QLatin1String(scheme)).arg(port);
}

}  // namespace

QCoro::Task<std::optional<QString>> KdeProxySettings::unavailableReason(CommandRunner &runner)
{
    try {
        const QStringList readType = location(proxyKey("ProxyType"));
        co_await runSettingsTool(runner, kRead, readType);
        // Only to learn that the writer is there: --help does not touch any file.
        const QStringList help{QStringLiteral("--help")};
        co_await runSettingsTool(runner, kWrite, help);
        co_return std::nullopt;
    } catch (const std::exception &) {
        co_return QString::fromUtf8("kwriteconfig5 or kreadconfig5 missing");
    }
}

QList<ProxyValue> KdeProxySettings::valuesFor(const LocalProxy &proxy) const
{
    const int port = proxy.port;
    QList<ProxyValue> values;
    if (proxy.kind == LocalProxy::Kind::socks) {
        values << ProxyValue{proxyKey("socksProxy"), address("socks", port), true}
               << ProxyValue{proxyKey("httpProxy"), QString()} << ProxyValue{proxyKey("httpsProxy"), QString()};
    } else {
        values << ProxyValue{proxyKey("httpProxy"), address("http", port), true}
               << ProxyValue{proxyKey("httpsProxy"), address("http", port)}
               << ProxyValue{proxyKey("socksProxy"), QString()};
    }
    // ReversedException would make the no-proxy list the only hosts that use the proxy.
    // ProxyType 1: the addresses given here ("manual").
    values << ProxyValue{proxyKey("NoProxyFor"), QStringLiteral("localhost,127.0.0.0/8,::1")}
           << ProxyValue{proxyKey("ReversedException"), QStringLiteral("false")}
           << ProxyValue{proxyKey("ProxyType"), QStringLiteral("1"), true};
    return values;
}

QList<ProxyValue> KdeProxySettings::offValues() const
{
    return {ProxyValue{proxyKey("ProxyType"), QStringLiteral("0")}};
}

QCoro::Task<std::optional<QString>> KdeProxySettings::read(CommandRunner &runner, ProxyKey key)
{
    const QStringList arguments = location(key) + QStringList{QStringLiteral("--default"), kUnset};
    const QString value = co_await runSettingsTool(runner, kRead, arguments);
    if (value == kUnset)
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<> KdeProxySettings::write(CommandRunner &runner, ProxyKey key, std::optional<QString> value)
{
    // "--" ends the options: a user's value may begin with "-" ("--delete" among them).
    const QStringList arguments =
        location(key)
        + (value ? QStringList{QStringLiteral("--"), *value} : QStringList{QStringLiteral("--delete"), QString()});
    co_await runSettingsTool(runner, kWrite, arguments);
}

QStringList KdeProxySettings::announceCommand()
{
    return {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
            QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")};
}

QCoro::Task<> KdeProxySettings::announce(CommandRunner &runner)
{
    try {
        const QStringList arguments = announceCommand();
        co_await runSettingsTool(runner, QStringLiteral("dbus-send"), arguments);
    } catch (const std::exception &error) {
        // The settings stand; programs started from now on read them.
        qDebug() << "the KDE proxy change was not announced:" << error.what();
    }
}

}  // namespace pelq
