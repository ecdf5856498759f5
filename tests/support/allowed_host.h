#pragma once

#include "build_config.h"

#include <QString>

namespace pelq::test {

// Whether the build's allowed subscription host is on loopback (the test tree's is), so an
// address the rule accepts can be fetched without leaving the machine.
inline bool loopbackAllowedHost()
{
    const QString host = build::allowedSubscriptionHost();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."));
}

// An address the rule accepts: the allowed host, port 8888 when asked for (a local panel
// listens there), else no port (443 on loopback, where nothing answers).
inline QString allowedSubscriptionUrl(const QString &path, bool panelPort = false)
{
    return QStringLiteral("https://%1%2%3").arg(build::allowedSubscriptionHost(),
                                                 panelPort ? QStringLiteral(":8888") : QString(), path);
}

}  // namespace pelq::test
