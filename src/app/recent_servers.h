#pragma once

namespace pelq {

class AppProviders;
struct VpnServer;

// Puts server first in the recent list: each id once, newest record kept, at most eight.
void rememberRecentServer(AppProviders &providers, const VpnServer &server);

}  // namespace pelq
