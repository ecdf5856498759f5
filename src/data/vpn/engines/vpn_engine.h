#pragma once

#include "data/vpn/config/core_kind.h"
#include "domain/models/app_settings.h"
#include "domain/models/vpn_server.h"
#include "domain/models/vpn_session_stats.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pelq {

// The core a run starts: its file, what it is, and the program that reads its counters
// (V2Ray 4 has a separate one, v2ctl; Xray reads its own).
struct CoreBinary {
    QString path;
    CoreInfo info;
    QString statsTool;
};

// One run of a tunnel core as the connection service drives it. The engine owns the child
// process it starts; a process that ends by itself is reported through onExit, one that the
// engine stopped (or replaced by a newer start) is not.
class VpnEngine : public QObject {
    Q_OBJECT
public:
    using ExitHandler = std::function<void(int exitCode)>;

    using QObject::QObject;
    ~VpnEngine() override = default;

    // Writes the configuration core will run into workDir and gives its path.
    virtual QCoro::Task<QString> prepareConfig(const VpnServer &server, const AppSettings &settings,
                                               const CoreInfo &core, const QString &workDir) = 0;
    // Stops any earlier process of this engine, then starts the core. A process that cannot
    // be started is raised.
    virtual QCoro::Task<> start(const CoreBinary &core, const QString &configPath, ExitHandler onExit,
                                const QString &workDir) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual std::optional<qint64> processId() const = 0;
    // The most recent non-blank output lines of the core, oldest first.
    virtual QStringList recentLogs() const = 0;
    // One reading of the core's traffic counters; nothing when the core is not running or
    // does not answer. Never raises.
    virtual QCoro::Task<std::optional<TrafficSample>> sampleTraffic() = 0;
};

}  // namespace pelq
