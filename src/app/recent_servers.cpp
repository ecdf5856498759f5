/*
 * Maintains the recent list: connecting again to a listed server moves it to the front, and the
 * oldest entry falls off the end.
 */
#include "app/recent_servers.h"

#include "app/providers.h"

namespace pelq {
namespace {

constexpr qsizetype kMaxRecentServers = 8;

}  // namespace

void rememberRecentServer(AppProviders &providers, const VpnServer &server)
{
    // Edits a copy, so the cell is set once, with the finished list.
    VpnServerList recent = providers.recentServersProvider().get();
    recent.removeIf([&](const VpnServer &entry) { return entry.id == server.id; });
    recent.prepend(server);
    providers.recentServersProvider().set(recent.mid(0, kMaxRecentServers));
}

}  // namespace pelq
