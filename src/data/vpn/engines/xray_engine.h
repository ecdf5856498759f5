#pragma once

#include "data/vpn/config/xray_config_builder.h"
#include "data/vpn/engines/vpn_engine.h"

#include <QPointer>
#include <QProcess>
#include <chrono>

namespace pelq {

// Runs the Xray core as a child process: writes its configuration (built from the share
// link, or the server's own profile adapted), keeps its last output lines, reports its own
// exit, and reads its traffic counters through "api statsquery".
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

    QCoro::Task<QString> prepareConfig(const VpnServer &server, const AppSettings &settings,
                                       const QString &workDir) override;
    QCoro::Task<> start(const QString &binary, const QString &configPath, ExitHandler onExit,
                        const QString &workDir) override;
    QCoro::Task<> stop() override;
    std::optional<qint64> processId() const override;
    QStringList recentLogs() const override { return m_logs; }
    QCoro::Task<std::optional<TrafficSample>> sampleTraffic() override;

    // The text prepareConfig writes: the adapted profile when the server has one, else the
    // built configuration. Throws what the builder throws, and StateError (with a message for
    // the user) for a server the core cannot run and for a configuration that would send the
    // user's traffic out directly or cannot be read at all.
    QString configText(const VpnServer &server, const AppSettings &settings) const;

    // The server's own profile with the client's log level, proxy outbounds in the
    // vnext/servers form and routing rules typed, as every core version reads them, without
    // geo rules (the work directory holds no geo files) and with the stats API. A profile
    // that cannot be adapted comes back unchanged.
    static QString patchRemnawaveProfile(const QString &profile);
    // The helpers below throw TypeError for a section of an unexpected type.
    // Outbounds written flat (settings: address, port, id or password) get the vnext/servers
    // form that older cores require.
    static void nestFlatOutbounds(Json &config);
    static void stripGeoRules(Json &config);
    static void injectStatsApi(Json &config);

    // Splits one chunk of output into lines and keeps the non-blank ones, at most
    // kMaxLogLines, dropping the oldest.
    static void appendLog(QStringList &logs, QStringView chunk);
    // Sums the "outbound>>>proxy>>>traffic" counters of a statsquery answer; nothing for an
    // answer that is not of the expected shape.
    static std::optional<TrafficSample> parseStatsQuery(const QByteArray &output);

private:
    void onProcessFinished(QProcess *process, int exitCode, QProcess::ExitStatus status);

    Timing m_timing;
    XrayConfigBuilder m_configBuilder;
    QPointer<QProcess> m_process;
    ExitHandler m_onExit;
    std::optional<QString> m_binaryPath;
    QStringList m_logs;
};

}  // namespace pelq
