#pragma once

#include "data/vpn/engines/vpn_engine.h"

#include <memory>

namespace pelq {

// Makes the engine for one connection attempt. Every engine type runs the Xray core, so
// the type does not change what comes back. Virtual so that tests can hand in engines with
// short waits.
class VpnCoreResolver {
public:
    virtual ~VpnCoreResolver() = default;
    virtual std::unique_ptr<VpnEngine> resolve() const;
};

}  // namespace pelq
