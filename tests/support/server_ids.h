#pragma once

#include "domain/models/vpn_server.h"

#include <QStringList>

namespace pelq::test {

// The ids of a list, in order: what most list comparisons need.
inline QStringList serverIds(const VpnServerList &servers)
{
    QStringList ids;
    for (const VpnServer &server : servers)
        ids.append(server.id);
    return ids;
}

}  // namespace pelq::test
