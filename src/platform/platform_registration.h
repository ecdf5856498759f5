#pragma once

#include "platform/platform_services.h"
#include "platform/system_proxy_backend.h"

namespace pelq {

// The program's real backends, each set up on its own: one that fails is reported on the
// console and replaced by a stand-in whose every use fails, and the others still come up.
// localProxies: the core's inbounds the system proxy may point at.
PlatformServices registerPlatformServices(const QList<LocalProxy> &localProxies);

}  // namespace pelq
