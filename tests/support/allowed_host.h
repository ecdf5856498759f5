#pragma once

#include "data/settings/subscription_url_rule.h"

#include <QString>

namespace pelq::test {

// The tests' panels listen on loopback: the address rule accepts localhost in this process,
// whatever host the build names.
inline void allowLoopbackPanel()
{
    setAllowedSubscriptionHost(QStringLiteral("localhost"));
}

// An address the rule accepts: the allowed host, port 8888 when asked for (a local panel
// listens there), else no port (443 on loopback, where nothing answers).
inline QString allowedSubscriptionUrl(const QString &path, bool panelPort = false)
{
    return QStringLiteral("https://%1%2%3")
        .arg(allowedSubscriptionHost(), panelPort ? QStringLiteral(":8888") : QString(), path);
}

}  // namespace pelq::test
