#pragma once

#include "platform/platform_services.h"

namespace pelq {

// The program's real backends, each set up on its own: one that fails is reported on the
// console and replaced by a stand-in whose every use fails, and the others still come up.
PlatformServices registerPlatformServices();

}  // namespace pelq
