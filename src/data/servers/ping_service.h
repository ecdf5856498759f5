#pragma once

#include "domain/models/vpn_server.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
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
    // A server that has not answered by then counts as unreachable: a dropped connection
    // attempt would otherwise hold a probe for the system's connect time-out (a minute).
    static constexpr std::chrono::milliseconds kProbeTimeout{5000};
    // What Best Server and the connect button say when every probe went unanswered.
    static inline const QString kNoServerAnswers = QStringLiteral("Ни один сервер не отвечает");

    explicit PingService(std::chrono::milliseconds probeTimeout = kProbeTimeout) : m_probeTimeout(probeTimeout) {}
    PingService(const PingService &) = delete;
    PingService &operator=(const PingService &) = delete;
    virtual ~PingService() = default;

    // Every server probed, up to kMaxProbesInFlight at a time; same length and order.
    QCoro::Task<VpnServerList> measureAll(VpnServerList servers);
    // A copy with latencyMs set, or cleared and marked unreachable when the server did not answer.
    QCoro::Task<VpnServer> measureServer(VpnServer server);
    // Whole milliseconds until the connection stood, or none: refused, unresolvable, or no
    // answer within the probe time-out.
    virtual QCoro::Task<std::optional<int>> measureHost(QString host, int port);

    // Among the servers the core can run, the fastest measured one that carries a "low" tag,
    // else the fastest measured one; none when no such server answered (see kNoServerAnswers).
    static std::optional<VpnServer> pickBest(const VpnServerList &servers);

private:
    std::chrono::milliseconds m_probeTimeout;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace pelq
