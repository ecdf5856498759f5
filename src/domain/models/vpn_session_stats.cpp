/*
 * Gives a session fresh traffic counters and measures how long it has run.
 */
#include "domain/models/vpn_session_stats.h"

namespace pelq {

VpnSessionStats VpnSessionStats::copyWith(const Counters &counters) const
{
    // The full copy keeps publicIp, country and startedAt. The counters replace the old ones and
    // are not added to them.
    VpnSessionStats copy = *this;
    copy.downloadBytes = counters.downloadBytes;
    copy.uploadBytes = counters.uploadBytes;
    copy.downloadSpeed = counters.downloadSpeed;
    copy.uploadSpeed = counters.uploadSpeed;
    return copy;
}

std::chrono::microseconds VpnSessionStats::sessionDuration(const QDateTime &now) const
{
    if (!startedAt)
        return std::chrono::microseconds::zero();
    // Measured in milliseconds and widened, so the result is a multiple of 1000 microseconds.
    return std::chrono::milliseconds(startedAt->msecsTo(now));
}

}  // namespace pelq
