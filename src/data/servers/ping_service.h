#pragma once

#include "domain/models/vpn_server.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace pelq {

// Measures how quickly servers answer: the time to open a TCP connection to a server's host
// and port, name resolution included. Holds no data; probes never fail, an unreachable
// server simply has no latency.
class PingService {
public:
    // Connection attempts that measureAll keeps outstanding at most.
    static constexpr int kMaxProbesInFlight = 8;

    PingService() = default;
    PingService(const PingService &) = delete;
    PingService &operator=(const PingService &) = delete;
    virtual ~PingService() = default;

    // Every server probed, up to kMaxProbesInFlight at a time; same length and order.
    QCoro::Task<VpnServerList> measureAll(VpnServerList servers);
    // A copy with latencyMs set, or cleared when the server did not answer.
    QCoro::Task<VpnServer> measureServer(VpnServer server);
    // Whole milliseconds until the connection stood, or none. No time limit of its own: a
    // failing attempt lasts as long as the operating system's connect time-out.
    virtual QCoro::Task<std::optional<int>> measureHost(QString host, int port);

    // The fastest measured server that carries a "low" tag, else the fastest measured one,
    // else the first of the list; none only for an empty list.
    static std::optional<VpnServer> pickBest(const VpnServerList &servers);

private:
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace pelq
