#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the outside services are: the build's addresses, each replaceable at run time through
// the environment (a self-hosted lookup, a core of one's own, or a test's loopback stand-in).
// An empty variable counts as unset.
namespace pelq::outside {

// PELQ_GEO_LOOKUP_URL: the geo-IP service's base address (http://HOST[:PORT]).
QUrl geoLookupUrl();
// PELQ_PUBLIC_IP_URL_PRIMARY and PELQ_PUBLIC_IP_URL_SECONDARY: the tunnel check's lookups.
QUrl publicIpPrimaryUrl();
QUrl publicIpSecondaryUrl();
// PELQ_CORE: the tunnel core file to run instead of the packaged one or one on the PATH.
std::optional<QString> chosenCoreFile();

}  // namespace pelq::outside
