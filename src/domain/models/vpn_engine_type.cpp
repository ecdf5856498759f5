#include "domain/models/vpn_engine_type.h"

namespace pelq {

QString vpnEngineTypeName(VpnEngineType type)
{
    switch (type) {
    case VpnEngineType::xrayCore:
        return QStringLiteral("xrayCore");
    case VpnEngineType::singBox:
        return QStringLiteral("singBox");
    }
    return {};
}

VpnEngineType vpnEngineTypeFromId(const std::optional<QString> &)
{
    return VpnEngineType::xrayCore;
}

}  // namespace pelq
