#include "data/vpn/engines/xray_engine.h"

#include "core/utils/process_waits.h"

#include "core/utils/app_error.h"
#include "data/vpn/config/xray_tunnel_check.h"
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
const QString kStatsServer = QStringLiteral("--server=127.0.0.1:10085");
constexpr const char *kProxyTrafficPrefix = "outbound>>>proxy>>>traffic";
// Room to reap a killed process before its QProcess object goes away.
constexpr auto kReapAfterKill = 1s;
// Deeper documents are not real profiles; refusing them keeps the recursive JSON writer off
// a stack it could exhaust.
constexpr int kMaxProfileDepth = 256;

bool startsWithGeo(const Json &value)
{
    if (!value.is_string())
        return false;
    const auto &text = value.get_ref<const std::string &>();
    return text.starts_with("geoip:") || text.starts_with("geosite:");
}

bool referencesGeo(const Json &value)
{
    if (value.is_array()) {
        for (const Json &element : value) {
            if (referencesGeo(element))
                return true;
        }
        return false;
    }
    return startsWithGeo(value);
}

// A present, non-null member; TypeError when it has another type than wanted.
const Json *section(const Json &object, const char *key, Json::value_t wanted)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (it->type() != wanted)
        throw TypeError(QStringLiteral("\"%1\" has an unexpected type").arg(QString::fromLatin1(key)));
    return &*it;
}

bool isTagged(const Json &value, const char *key, const char *tag)
{
    if (!value.is_object())
        return false;
    const auto it = value.find(key);
    return it != value.end() && it->is_string() && it->get_ref<const std::string &>() == tag;
}

bool nestedTooDeep(const QString &text)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            if (++depth > kMaxProfileDepth)
                return true;
        } else if (c == u']' || c == u'}') {
            --depth;
        }
    }
    return false;
}

// Current Xray reads a routing rule without its type; older cores and V2Ray refuse the whole
// configuration. Called once the sections' types are known.
void typeRoutingRules(Json &config)
{
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object())
        return;
    const auto rules = routing->find("rules");
    if (rules == routing->end() || !rules->is_array())
        return;
    for (Json &rule : *rules) {
        if (!rule.is_object() || rule.contains("type"))
            continue;
        Json typed = {{"type", "field"}};
        typed.update(rule);
        rule = std::move(typed);
    }
}

std::optional<qint64> counterValue(const Json &value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned())
            return qint64(std::min<quint64>(value.get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::abs(number) >= 9.2e18)
            return std::nullopt;
        return qint64(number);
    }
    return std::nullopt;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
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
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(int(std::chrono::milliseconds(kReapAfterKill).count()));
        }
    }
}

QString XrayEngine::configText(const VpnServer &server, const AppSettings &settings) const
{
    if (server.unsupportedReason)
        throw StateError(*server.unsupportedReason + QStringLiteral(". Выберите другой сервер."));
    const QString text = server.hasXrayProfile() ? patchRemnawaveProfile(*server.xrayProfileJson)
                                                 : m_configBuilder.build(server, settings);
    // What the core will run is checked, not what it was made from.
    const std::optional<Json> config = nestedTooDeep(text) ? std::nullopt : json::tryParse(text.toUtf8());
    if (!config || !config->is_object())
        throw StateError(QStringLiteral("Профиль сервера не читается. Выберите другой сервер."));
    requireTunnelled(*config);
    return text;
}

QCoro::Task<QString> XrayEngine::prepareConfig(const VpnServer &server, const AppSettings &settings,
                                               const QString &workDir)
{
    const QString text = configText(server, settings);
    const QString path = QDir::toNativeSeparators(QDir(workDir).filePath(kConfigFileName));
    // It holds the server's credentials.
    writeFileAtomically(path, text.toUtf8(), {.permissions = kOwnerOnly});
    co_return path;
}

QCoro::Task<> XrayEngine::start(const QString &binary, const QString &configPath, ExitHandler onExit,
                                const QString &workDir)
{
    QPointer<XrayEngine> self(this);
    co_await stop();
    if (!self)
        co_return;

    m_logs.clear();
    m_binaryPath = binary;
    m_onExit = std::move(onExit);

    auto *process = new QProcess(this);
    process->setProgram(binary);
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath});
    process->setWorkingDirectory(workDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), workDir);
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

    m_process = process;
    QPointer<QProcess> guard(process);
    process->start(QIODevice::ReadOnly);
    const bool started = co_await waitForStarted(process, kStartTimeout);
    if (!self)
        co_return;
    if (!started) {
        const QString reason = guard ? guard->errorString() : QStringLiteral("the core process went away");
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
    m_process = nullptr;
    // Not at once: other slots of this emission may still use it.
    process->deleteLater();
    const int code = status == QProcess::CrashExit ? -1 : exitCode;
    qCInfo(lcVpn) << "core exited by itself, code" << code;
    if (m_onExit) {
        const ExitHandler handler = m_onExit;
        handler(code);
    }
}

QCoro::Task<> XrayEngine::stop()
{
    QPointer<QProcess> process = m_process;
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
    if (!exited && process->state() != QProcess::NotRunning) {
        qCWarning(lcVpn) << "core ignored terminate, killing it";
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
    if (!m_process || !m_binaryPath)
        co_return std::nullopt;

    const QDeadlineTimer deadline(m_timing.statsTimeout);
    const auto remaining = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    };
    QProcess query;
    query.setProgram(*m_binaryPath);
    query.setArguments({QStringLiteral("api"), QStringLiteral("statsquery"), kStatsServer});
    query.start(QIODevice::ReadOnly);
    if (!co_await waitForStarted(&query, remaining()) || !co_await waitForExit(&query, remaining())) {
        if (query.state() != QProcess::NotRunning) {
            query.kill();
            co_await waitForExit(&query, kReapAfterKill);
        }
        co_return std::nullopt;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        co_return std::nullopt;
    co_return parseStatsQuery(query.readAllStandardOutput());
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
        if (c == u'\r' && i + 1 < chunk.size() && chunk[i + 1] == u'\n')
            ++i;
        lineStart = i + 1;
    }
    take(chunk.size());
}

std::optional<TrafficSample> XrayEngine::parseStatsQuery(const QByteArray &output)
{
    const auto document = json::tryParse(output);
    if (!document || !document->is_object())
        return std::nullopt;
    TrafficSample sample;
    try {
        const Json *stats = section(*document, "stat", Json::value_t::array);
        if (!stats)
            return sample;
        for (const Json &entry : *stats) {
            if (!entry.is_object())
                continue;
            const auto name = json::optString(entry, "name").value_or(QString());
            const auto valueIt = entry.find("value");
            qint64 value = 0;
            if (valueIt != entry.end() && !valueIt->is_null()) {
                const auto number = counterValue(*valueIt);
                if (!number)
                    return std::nullopt;
                value = *number;
            }
            if (!name.startsWith(QLatin1String(kProxyTrafficPrefix)))
                continue;
            if (name.endsWith(QLatin1String("downlink")))
                sample.downlink = saturatingAdd(sample.downlink, value);
            else if (name.endsWith(QLatin1String("uplink")))
                sample.uplink = saturatingAdd(sample.uplink, value);
        }
    } catch (const AppError &) {
        return std::nullopt;
    }
    return sample;
}

QString XrayEngine::patchRemnawaveProfile(const QString &profile)
{
    if (nestedTooDeep(profile))
        return profile;
    try {
        Json config = json::parse(profile);
        if (!config.is_object())
            return profile;
        Json log = Json::object();
        if (const Json *existing = section(config, "log", Json::value_t::object))
            log = *existing;
        // The client's logging switch is not applied to a provider's profile.
        log["loglevel"] = "warning";
        config["log"] = std::move(log);
        nestFlatOutbounds(config);
        stripGeoRules(config);
        typeRoutingRules(config);
        injectStatsApi(config);
        return json::indented(config);
    } catch (const AppError &) {
        return profile;
    } catch (const Json::exception &) {
        return profile;
    }
}

void XrayEngine::nestFlatOutbounds(Json &config)
{
    const Json *outbounds = section(config, "outbounds", Json::value_t::array);
    if (!outbounds)
        return;
    Json nested = *outbounds;
    for (Json &outbound : nested) {
        if (!outbound.is_object())
            continue;
        const auto settings = outbound.find("settings");
        if (settings == outbound.end() || !settings->is_object() || !settings->contains("address"))
            continue;
        const std::string protocol = outbound.value("protocol", std::string());
        const bool users = protocol == "vless" || protocol == "vmess";
        if (!users && protocol != "trojan" && protocol != "shadowsocks")
            continue;
        if (settings->contains(users ? "vnext" : "servers"))
            continue;
        // vless and vmess name the server, then its users; trojan and shadowsocks keep all
        // in the server entry.
        Json server = Json::object();
        Json user = Json::object();
        for (auto it = settings->begin(); it != settings->end(); ++it) {
            if (!users || it.key() == "address" || it.key() == "port")
                server[it.key()] = it.value();
            else
                user[it.key()] = it.value();
        }
        if (users) {
            if (protocol == "vless" && !user.contains("encryption"))
                user["encryption"] = "none";
            server["users"] = Json::array({std::move(user)});
        }
        *settings = Json{{users ? "vnext" : "servers", Json::array({std::move(server)})}};
    }
    config["outbounds"] = std::move(nested);
}

void XrayEngine::stripGeoRules(Json &config)
{
    const Json *routing = section(config, "routing", Json::value_t::object);
    if (!routing)
        return;
    const Json *rules = section(*routing, "rules", Json::value_t::array);
    if (!rules)
        return;

    Json kept = Json::array();
    for (const Json &rule : *rules) {
        if (rule.is_object()) {
            const auto ip = rule.find("ip");
            if (ip != rule.end() && referencesGeo(*ip))
                continue;
            const auto domain = rule.find("domain");
            if (domain != rule.end() && referencesGeo(*domain))
                continue;
        }
        kept.push_back(rule);
    }
    Json &target = config["routing"];
    target["rules"] = std::move(kept);
    const auto strategy = target.find("domainStrategy");
    if (strategy != target.end() && strategy->is_string()) {
        const auto &value = strategy->get_ref<const std::string &>();
        if (value == "IPIfNonMatch" || value == "IPOnDemand")
            *strategy = "AsIs";
    }
}

void XrayEngine::injectStatsApi(Json &config)
{
    const auto stats = config.find("stats");
    if (stats == config.end() || stats->is_null())
        config["stats"] = Json::object();
    config["api"] = {{"tag", "api"}, {"services", Json::array({"StatsService"})}};
    config["policy"] = {{"system", {{"statsOutboundDownlink", true}, {"statsOutboundUplink", true}}}};

    Json inbounds = Json::array();
    if (const Json *existing = section(config, "inbounds", Json::value_t::array)) {
        for (const Json &inbound : *existing) {
            if (!isTagged(inbound, "tag", "api"))
                inbounds.push_back(inbound);
        }
    }
    inbounds.push_back({{"tag", "api"},
                        {"listen", "127.0.0.1"},
                        {"port", 10085},
                        {"protocol", "dokodemo-door"},
                        {"settings", {{"address", "127.0.0.1"}}}});
    config["inbounds"] = std::move(inbounds);

    Json routing = {{"rules", Json::array()}};
    if (const Json *existing = section(config, "routing", Json::value_t::object))
        routing = *existing;
    Json rules = Json::array({{{"type", "field"}, {"inboundTag", Json::array({"api"})}, {"outboundTag", "api"}}});
    if (const Json *existing = section(routing, "rules", Json::value_t::array)) {
        for (const Json &rule : *existing) {
            if (!isTagged(rule, "outboundTag", "api"))
                rules.push_back(rule);
        }
    }
    routing["rules"] = std::move(rules);
    config["routing"] = std::move(routing);
}

}  // namespace pelq
