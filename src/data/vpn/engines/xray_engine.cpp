/*
 * Drives one core process at a time: the configuration goes to a file, the core starts on it, and
 * its output fills a short log. m_process names the current process and decides what is reported:
 * stop() clears it before asking the process to end, so onProcessFinished() finds a mismatch and
 * stays silent, while a core that ends by itself still matches and reaches the exit handler.
 * Traffic is read by a second, short-lived process that queries the core's local API, and its
 * output goes to one of two parsers. The engine can be destroyed while start() waits, so start()
 * tests a QPointer before touching members again.
 */
#include "data/vpn/engines/xray_engine.h"

#include "core/utils/process_waits.h"

#include "core/utils/app_error.h"
#include "data/vpn/config/core_config.h"
#include "data/vpn/config/local_inbounds.h"
#include "data/vpn/vpn_logging.h"
#include "platform/atomic_file.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

namespace pelq {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
const QString kConfigFileName = QStringLiteral("xray.json");
constexpr const char *kProxyTrafficPrefix = "outbound>>>proxy>>>traffic";
// Room to reap a killed process before its QProcess object goes away.
constexpr auto kReapAfterKill = 1s;
// An unsigned value beyond the qint64 range is cut to its maximum and a fraction loses its
// decimals (12.9 gives 12). A string such as "12" gives nothing, which makes the caller drop the
// whole answer.
std::optional<qint64> counterValue(const Json &value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned())
            return qint64(std::min<quint64>(value.get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies just under 2^63, about 9.22e18; converting a double outside the target
        // range is undefined behaviour.
        if (!std::isfinite(number) || std::abs(number) >= 9.2e18)
            return std::nullopt;
        return qint64(number);
    }
    return std::nullopt;
}

// Overflow needs two operands of the same sign, so the sign of b alone tells at which end to stop.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// "outbound>>>proxy>>>traffic>>>uplink" adds to uplink; a name starting with "outbound>>>direct"
// is ignored. Several matching entries add up.
void addCounter(TrafficSample &sample, const QString &name, qint64 value)
{
    if (!name.startsWith(QLatin1String(kProxyTrafficPrefix)))
        return;
    if (name.endsWith(QLatin1String("downlink")))
        sample.downlink = saturatingAdd(sample.downlink, value);
    else if (name.endsWith(QLatin1String("uplink")))
        sample.uplink = saturatingAdd(sample.uplink, value);
}

}  // namespace

XrayEngine::XrayEngine(QObject *parent) : XrayEngine(Timing{}, parent)
{
}

XrayEngine::XrayEngine(Timing timing, QObject *parent) : VpnEngine(parent), m_timing(timing)
{
}

XrayEngine::~XrayEngine()
{
    // Normally stop() ran first. A core still running dies with its engine; kill it here so
    // it is reaped without QProcess's warning, and without reporting its exit.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        // Disconnected before the kill, so the finished signal cannot enter a half-destroyed
        // engine. The loop covers the children rather than m_process alone, because a process that
        // stop() killed stays a child until its deferred deletion.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(int(std::chrono::milliseconds(kReapAfterKill).count()));
        }
    }
}

QCoro::Task<QString> XrayEngine::prepareConfig(const VpnServer &server, const AppSettings &settings,
                                               const CoreInfo &core, const QString &workDir)
{
    const QString text = CoreConfig::text(server, settings, core);
    const QString path = QDir::toNativeSeparators(QDir(workDir).filePath(kConfigFileName));
    // It holds the server's credentials.
    writeFileAtomically(path, text.toUtf8(), {.permissions = kOwnerOnly});
    co_return path;
}

QCoro::Task<> XrayEngine::start(const CoreBinary &core, const QString &configPath, ExitHandler onExit,
                                const QString &workDir)
{
    QPointer<XrayEngine> self(this);
    // Leaves m_process empty, so a late finish of the old process cannot be taken for the new
    // one's.
    co_await stop();
    if (!self)
        co_return;

    m_logs.clear();
    m_core = core;
    m_onExit = std::move(onExit);

    auto *process = new QProcess(this);
    process->setProgram(core.path);
    // V2Ray 4 takes flags; Xray takes a subcommand.
    process->setArguments(core.info.kind == CoreInfo::Kind::v2ray
                              ? QStringList{QStringLiteral("-config"), configPath}
                              : QStringList{QStringLiteral("run"), QStringLiteral("-c"), configPath});
    process->setWorkingDirectory(workDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Xray and V2Ray each look under their own variable for the geo data files; setting both
    // spares a case per core.
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), workDir);
    environment.insert(QStringLiteral("V2RAY_LOCATION_ASSET"), workDir);
    process->setProcessEnvironment(environment);

    // One decoder per stream, so a character split between two reads still decodes.
    auto stdoutDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto stderrDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process, stdoutDecoder] {
        appendLog(m_logs, QString(stdoutDecoder->decode(process->readAllStandardOutput())));
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, stderrDecoder] {
        appendLog(m_logs, QString(stderrDecoder->decode(process->readAllStandardError())));
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        onProcessFinished(process, exitCode, status);
    });

    // Set before the start: a core that ends at once must already match in onProcessFinished(), or
    // its exit would go unreported.
    m_process = process;
    // The process may be deleted during the wait, by its own exit or by a stop(); afterwards it is
    // reached only through guard.
    QPointer<QProcess> guard(process);
    process->start(QIODevice::ReadOnly);
    const bool started = co_await waitForStarted(process, kStartTimeout);
    if (!self)
        co_return;
    if (!started) {
        const QString reason = guard ? guard->errorString() : QStringLiteral("the core process went away");
        // A newer start() may have put its own process here, and that one must stay.
        if (m_process == process)
            m_process = nullptr;
        if (guard)
            guard->deleteLater();
        qCWarning(lcVpn) << "core did not start:" << reason;
        throw AppError(QStringLiteral("ProcessException"), reason);
    }
    // A core that rejects its configuration may already have exited (and been reported).
    if (guard)
        qCInfo(lcVpn) << "core started, pid" << guard->processId();
}

void XrayEngine::onProcessFinished(QProcess *process, int exitCode, QProcess::ExitStatus status)
{
    // Only the current process counts: one that stop() or a newer start() replaced ended
    // because we asked it to.
    if (m_process != process)
        return;
    // Cleared before the handler runs, so a handler that starts or stops the engine finds no
    // current process.
    m_process = nullptr;
    // Not at once: other slots of this emission may still use it.
    process->deleteLater();
    // Qt gives a meaningful exit code only for a normal exit; a crash is reported as -1.
    const int code = status == QProcess::CrashExit ? -1 : exitCode;
    qCInfo(lcVpn) << "core exited by itself, code" << code;
    if (m_onExit) {
        // Called through a copy, since a handler that starts the engine again overwrites m_onExit
        // while it runs.
        const ExitHandler handler = m_onExit;
        handler(code);
    }
}

QCoro::Task<> XrayEngine::stop()
{
    QPointer<QProcess> process = m_process;
    // From here on the end of this process counts as requested, and processId() gives nothing even
    // while it is still closing.
    m_process = nullptr;
    if (!process)
        co_return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        co_return;
    }

    // A grace period lets the core close its inbounds and flush its log; one that ignores
    // the request is killed.
    process->terminate();
    const bool exited = co_await waitForExit(process, m_timing.stopGrace);
    if (!process)
        co_return;
    // The process may have ended just after the wait ran out, so its state is asked again before
    // the kill.
    if (!exited && process->state() != QProcess::NotRunning) {
        qCWarning(lcVpn) << "core ignored terminate, killing it";
        // Deletion waits for the finished signal, because destroying a QProcess that still runs
        // blocks until it has ended. This path returns without waiting, so the killed core may
        // live a moment longer.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
        co_return;
    }
    process->deleteLater();
}

std::optional<qint64> XrayEngine::processId() const
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return std::nullopt;
    return m_process->processId();
}

QCoro::Task<std::optional<TrafficSample>> XrayEngine::sampleTraffic()
{
    if (!m_process || !m_core)
        co_return std::nullopt;
    const bool v2ray = m_core->info.kind == CoreInfo::Kind::v2ray;
    const QString server = QStringLiteral("--server=") + local_inbounds::apiAddress();

    // One deadline covers both waits: if starting the query takes 200 ms of the default 3000, it
    // has 2800 left to finish.
    const QDeadlineTimer deadline(m_timing.statsTimeout);
    const auto remaining = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    };
    QProcess query;
    query.setProgram(m_core->statsTool);
    query.setArguments(v2ray ? QStringList{QStringLiteral("api"), server, QStringLiteral("StatsService.QueryStats"),
                                           QStringLiteral("pattern: \"\" reset: false")}
                             : QStringList{QStringLiteral("api"), QStringLiteral("statsquery"), server});
    query.start(QIODevice::ReadOnly);
    if (!co_await waitForStarted(&query, remaining()) || !co_await waitForExit(&query, remaining())) {
        if (query.state() != QProcess::NotRunning) {
            // query dies with this coroutine, so a killed one gets a short while to end first.
            query.kill();
            co_await waitForExit(&query, kReapAfterKill);
        }
        co_return std::nullopt;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        co_return std::nullopt;
    const QByteArray output = query.readAllStandardOutput();
    co_return v2ray ? parseV2ctlStats(output) : parseStatsQuery(output);
}

void XrayEngine::appendLog(QStringList &logs, QStringView chunk)
{
    qsizetype lineStart = 0;
    auto take = [&](qsizetype end) {
        const QStringView line = chunk.mid(lineStart, end - lineStart);
        if (!line.trimmed().isEmpty()) {
            logs.append(line.toString());
            if (logs.size() > kMaxLogLines)
                logs.removeFirst();
        }
    };
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const QChar c = chunk[i];
        if (c != u'\n' && c != u'\r')
            continue;
        take(i);
        // "\r\n" is one break, so its second half is skipped; a lone "\r" ends a line too.
        if (c == u'\r' && i + 1 < chunk.size() && chunk[i + 1] == u'\n')
            ++i;
        lineStart = i + 1;
    }
    // Text after the last break counts as a line: "a\nb" gives both "a" and "b".
    take(chunk.size());
}

std::optional<TrafficSample> XrayEngine::parseStatsQuery(const QByteArray &output)
{
    const auto document = json::tryParse(output);
    if (!document || !document->is_object())
        return std::nullopt;
    TrafficSample sample;
    const auto stats = document->find("stat");
    // An answer without counters is valid and gives a zero sample; one of the wrong shape gives
    // nothing, so callers can tell the two apart.
    if (stats == document->end() || stats->is_null())
        return sample;
    if (!stats->is_array())
        return std::nullopt;
    for (const Json &entry : *stats) {
        if (!entry.is_object())
            continue;
        // An absent or null name is read as an empty one, which addCounter() ignores. A name of
        // any other type voids the whole answer.
        const auto nameIt = entry.find("name");
        if (nameIt != entry.end() && !nameIt->is_null() && !nameIt->is_string())
            return std::nullopt;
        const auto valueIt = entry.find("value");
        // An absent value counts as 0, since the JSON form of protobuf leaves out fields that hold
        // their default.
        qint64 value = 0;
        if (valueIt != entry.end() && !valueIt->is_null()) {
            const auto number = counterValue(*valueIt);
            if (!number)
                return std::nullopt;
            value = *number;
        }
        const QString name =
            nameIt != entry.end() && nameIt->is_string() ? fromStd(nameIt->get<std::string>()) : QString();
        addCounter(sample, name, value);
    }
    return sample;
}

// inStat marks an open block. Name and value are collected inside it, in either order, and added
// when ">" closes it, so a block without a value adds 0. A line that fits nowhere voids the whole
// answer.
std::optional<TrafficSample> XrayEngine::parseV2ctlStats(const QByteArray &output)
{
    TrafficSample sample;
    QString name;
    qint64 value = 0;
    bool inStat = false;
    for (const QByteArray &raw : output.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line == "stat: <") {
            inStat = true;
            name.clear();
            value = 0;
        } else if (inStat && line == ">") {
            addCounter(sample, name, value);
            inStat = false;
        } else if (inStat && line.startsWith("name: \"") && line.endsWith('"') && line.size() >= 8) {
            // The opening part takes 7 bytes and the closing quote 1: a line holding name: "ab"
            // has 10 bytes and yields 10 - 8 = 2 from offset 7. The size test keeps out a line
            // that ends at its opening quote, whose length would come out as -1.
            name = QString::fromUtf8(line.sliced(7, line.size() - 8));
        } else if (inStat && line.startsWith("value: ")) {
            bool ok = false;
            value = line.sliced(7).toLongLong(&ok);
            if (!ok)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // A block still open at the end means the output was cut short.
    if (inStat)
        return std::nullopt;
    return sample;
}

}  // namespace pelq
