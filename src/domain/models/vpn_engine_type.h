#pragma once

#include <QString>
#include <optional>

namespace pelq {

enum class VpnEngineType { xrayCore, singBox };

QString vpnEngineTypeName(VpnEngineType type);

// Every stored engine name reads back as xrayCore: the sing-box engine is not offered.
VpnEngineType vpnEngineTypeFromId(const std::optional<QString> &id);

}  // namespace pelq
