/*
 * Gives engine types their stored names, and reads whatever was stored back as the Xray type.
 */
#include "domain/models/vpn_engine_type.h"

#include "core/utils/enum_names.h"

namespace pelq {

namespace {

constexpr EnumNames kEngineNames(std::array{
    std::pair{VpnEngineType::xrayCore, "xrayCore"},
    std::pair{VpnEngineType::singBox, "singBox"},
});

}  // namespace

QString vpnEngineTypeName(VpnEngineType type)
{
    return kEngineNames.nameOf(type);
}

VpnEngineType vpnEngineTypeFromId(const std::optional<QString> &)
{
    // The argument is ignored, so "singBox", an unknown name and no value give the same result.
    return VpnEngineType::xrayCore;
}

}  // namespace pelq
