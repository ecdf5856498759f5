#pragma once

#include "domain/models/vpn_server.h"

#include <QString>

#include <optional>

// How a server's figures look on screen, as palette tokens the theme turns into colours.
namespace pelq::ServerLabels {

// "success" below 80 ms, "warning" to 199 ms, "danger" from 200 ms, "textMuted" unmeasured.
QString latencyTone(std::optional<int> latencyMs);
// The load dot: "accent" for a bypass server, else by the load label: "success" for low,
// "danger" for high, "textSecondary" for anything else.
QString loadTone(const VpnServer &server);

}  // namespace pelq::ServerLabels
