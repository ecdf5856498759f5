#pragma once

#include "data/vpn/engines/vpn_engine.h"

#include <QPointer>
#include <QProcess>
#include <chrono>

namespace pelq {

// Runs an Xray-family core (Xray, or V2Ray 4 with its own command line) as a child process:
// writes the configuration CoreConfig makes, keeps the core's last output lines, reports its
// own exit, and reads its traffic counters through the core's stats API.
class XrayEngine : public VpnEngine {
    Q_OBJECT
public:
    struct Timing {
        // How long a terminated core may take to exit before it is killed.
        std::chrono::milliseconds stopGrace{3000};
        // How long one stats query may run.
        std::chrono::milliseconds statsTimeout{3000};
    };

    static constexpr int kMaxLogLines = 200;

    explicit XrayEngine(QObject *parent = nullptr);
    explicit XrayEngine(Timing timing, QObject *parent = nullptr);
    ~XrayEngine() override;

    QCoro::Task<QString> prepareConfig(const VpnServer &server, const AppSettings &settings, const CoreInfo &core,
                                       const QString &workDir) override;
    QCoro::Task<> start(const CoreBinary &core, const QString &configPath, ExitHandler onExit,
                        const QString &workDir) override;
    QCoro::Task<> stop() override;
    std::optional<qint64> processId() const override;
    QStringList recentLogs() const override { return m_logs; }
    QCoro::Task<std::optional<TrafficSample>> sampleTraffic() override;

    // Splits one chunk of output into lines and keeps the non-blank ones, at most
    // kMaxLogLines, dropping the oldest.
    static void appendLog(QStringList &logs, QStringView chunk);
    // Sums the "outbound>>>proxy>>>traffic" counters of Xray's statsquery answer (JSON);
    // nothing for an answer that is not of the expected shape.
    static std::optional<TrafficSample> parseStatsQuery(const QByteArray &output);
    // The same from V2Ray 4's v2ctl answer (protobuf text: stat: < name: "…" value: N >).
    static std::optional<TrafficSample> parseV2ctlStats(const QByteArray &output);

private:
    void onProcessFinished(QProcess *process, int exitCode, QProcess::ExitStatus status);

    Timing m_timing;
    QPointer<QProcess> m_process;
    ExitHandler m_onExit;
    std::optional<CoreBinary> m_core;
    QStringList m_logs;
};

}  // namespace pelq
