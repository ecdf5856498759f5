/*
 * Resolves the outside addresses and the core file from environment variables, read anew at each
 * call, with the build's address, or for the core file none, as the fallback.
 */
#include "platform/outside_endpoints.h"

#include "build_config.h"

namespace pelq::outside {
namespace {

QString fromEnvironment(const char *name, const QString &fallback)
{
    // Trimmed first, so a variable of spaces alone also counts as unset.
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

}  // namespace

QUrl geoLookupUrl()
{
    // The prefix goes only before the build's host; the variable has to bring its own scheme.
    return QUrl(fromEnvironment("PELQ_GEO_LOOKUP_URL", QStringLiteral("http://") + build::geoLookupHost()));
}

QUrl publicIpPrimaryUrl()
{
    return QUrl(fromEnvironment("PELQ_PUBLIC_IP_URL_PRIMARY", build::publicIpUrlPrimary()));
}

QUrl publicIpSecondaryUrl()
{
    return QUrl(fromEnvironment("PELQ_PUBLIC_IP_URL_SECONDARY", build::publicIpUrlSecondary()));
}

std::optional<QString> chosenCoreFile()
{
    const QString file = fromEnvironment("PELQ_CORE", QString());
    return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
}

}  // namespace pelq::outside
