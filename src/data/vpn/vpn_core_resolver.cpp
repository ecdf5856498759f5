/*
 * Hands each caller a newly made Xray engine, which that caller then owns.
 */
#include "data/vpn/vpn_core_resolver.h"

#include "data/vpn/engines/xray_engine.h"

namespace pelq {

std::unique_ptr<VpnEngine> VpnCoreResolver::resolve() const
{
    return std::make_unique<XrayEngine>();
}

}  // namespace pelq
