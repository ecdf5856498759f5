// pelqctl connect LINK_OR_SERVER_JSON [options]: one real session through the client's
// connection service, printing each state change and statistics record as a JSON line until
// the time is up or SIGINT/SIGTERM/SIGHUP arrives, then disconnecting. It holds the per-user
// connection lock for the session and refuses to start while someone else holds it.
#include "command.h"
#include "output.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/subscription/share_link_parser.h"
#include "data/vpn/config/local_inbounds.h"
#include "data/vpn/vpn_connection_service.h"
#include "platform/app_paths.h"
#include "platform/connection_lock.h"
#include "platform/exit_signals.h"
#include "platform/process_command_runner.h"
#include "platform/process_killer.h"
#include "platform/system_proxy_backend.h"

#include <QCoroTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTimer>

#include <limits>

namespace pelqctl {
namespace {

// Turns the command line into one session of VpnConnectionService. runConnect() parses the
// options, reads the server, takes the lock, then reads the settings and assembles the service's
// dependencies. session() drives the service while blockingWait() waits for it, and the printed
// records come from signal handlers connected before it starts. The exit code depends on whether
// the connected state was ever reached, not on how the session ended.
struct Options {
    QString server;
    std::optional<QString> settingsFile;
    // Without a value the session has no time limit of its own; 0 is accepted and ends the wait at
    // once.
    std::optional<int> seconds;
    bool systemProxy = true;
    std::optional<QString> core;
    std::optional<QString> dataDir;
    // Holds at most two: the first is used as the geo endpoint, the second as the echo endpoint.
    QStringList publicIpUrls;
    std::optional<QString> caFile;
};

// Returns nothing for any malformed command line, and the caller turns that into the usage
// message. Options may stand before or after the server. A repeated option keeps its last value,
// except --public-ip, which collects up to two.
std::optional<Options> parseOptions(const QStringList &arguments)
{
    Options options;
    bool haveServer = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Takes the next argument and moves the loop index past it, so the loop does not read the
        // value again as an option. At the end of the list it returns nothing and the index stays
        // put.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (argument == QLatin1String("--no-system-proxy")) {
            options.systemProxy = false;
        } else if (argument == QLatin1String("--settings")) {
            // Assigns and tests in one step: a missing value leaves the field empty and ends the
            // parsing.
            if (!(options.settingsFile = value()))
                return std::nullopt;
        } else if (argument == QLatin1String("--seconds")) {
            const auto text = value();
            bool ok = false;
            // A missing value leaves ok false, so it is refused by the same check as text that is
            // not a number.
            const int seconds = text ? text->toInt(&ok) : 0;
            if (!ok || seconds < 0)
                return std::nullopt;
            options.seconds = seconds;
        } else if (argument == QLatin1String("--core")) {
            if (!(options.core = value()))
                return std::nullopt;
        } else if (argument == QLatin1String("--data-dir")) {
            if (!(options.dataDir = value()))
                return std::nullopt;
        } else if (argument == QLatin1String("--public-ip")) {
            const auto url = value();
            // The size is tested before the append, so a third address is refused.
            if (!url || options.publicIpUrls.size() == 2)
                return std::nullopt;
            options.publicIpUrls.append(*url);
        } else if (argument == QLatin1String("--ca-file")) {
            if (!(options.caFile = value()))
                return std::nullopt;
        } else if (!haveServer && !argument.startsWith(QLatin1String("--"))) {
            // Only the first argument without leading dashes is the server; a second one ends in
            // the usage error below.
            options.server = argument;
            haveServer = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveServer)
        return std::nullopt;
    return options;
}

// The standard paths, with the packaged core taken from a given file instead.
class CorePaths final : public pelq::AppPaths {
public:
    CorePaths(std::optional<QString> core, std::optional<QString> dataDir)
        : m_core(std::move(core)),
          m_standard(pelq::StandardAppPaths::defaultAssetRoots(), std::move(dataDir),
                     pelq::StandardAppPaths::CoreLookup{pelq::StandardAppPaths::defaultCoreDirs(), std::nullopt})
    {
    }
    QString appSupportDir() const override { return m_standard.appSupportDir(); }
    QStringList packagedCoreFiles() const override
    {
        // A given file replaces the whole packaged list, while the search path below stays the
        // standard one. Whether the file exists is not checked here.
        return m_core ? QStringList{*m_core} : m_standard.packagedCoreFiles();
    }
    QStringList coreSearchPath() const override { return m_standard.coreSearchPath(); }
    QString executablePath() const override { return m_standard.executablePath(); }

private:
    std::optional<QString> m_core;
    pelq::StandardAppPaths m_standard;
};

pelq::Json statsJson(const pelq::VpnSessionStats &stats)
{
    // A missing value is written as null instead of being left out, so every statistics record has
    // the same keys.
    const auto text = [](const std::optional<QString> &value) {
        return value ? pelq::Json(pelq::toStd(*value)) : pelq::Json(nullptr);
    };
    return {{"publicIp", text(stats.publicIp)},
            {"country", text(stats.country)},
            {"startedAt", stats.startedAt ? pelq::Json(pelq::toStd(stats.startedAt->toString(Qt::ISODateWithMs)))
                                          : pelq::Json(nullptr)},
            {"downloadBytes", stats.downloadBytes},
            {"uploadBytes", stats.uploadBytes},
            {"downloadSpeed", stats.downloadSpeed},
            {"uploadSpeed", stats.uploadSpeed}};
}

// Whether programs are pointed at the tunnel: "applied" (written and read back), "notApplied"
// (the address to set by hand, and why) or "notUsed" (no proxy any more, or TUN mode).
pelq::Json systemProxyJson(const pelq::SystemProxyStatus &status)
{
    // Indexed by the numeric value of the state, so the order here must match the enum. A new
    // state needs its name added at the same position.
    static const char *const names[] = {"notUsed", "applied", "notApplied"};
    pelq::Json json = {{"state", names[int(status.state)]}};
    // The address and detail keys appear only when there is something to report; state is always
    // there.
    if (status.port)
        json["address"] = pelq::toStd(QStringLiteral("127.0.0.1:%1").arg(*status.port));
    if (!status.detail.isEmpty())
        json["detail"] = pelq::toStd(status.detail);
    return json;
}

// Wraps the value in an object with a single key, so a reader can tell the kind of record from
// that key. For example, the key "error" with the text "x" prints {"error":"x"} on one line.
void printRecord(const char *key, pelq::Json value)
{
    printLine(pelq::json::compact(pelq::Json{{key, std::move(value)}}));
}

// The first character after any white space decides: a brace means a server's JSON, anything else
// is tried as a share link.
pelq::VpnServer readServer(const QString &text)
{
    if (text.trimmed().startsWith(QLatin1Char('{')))
        return pelq::VpnServer::fromJson(pelq::json::parse(text.toUtf8()));
    if (auto server = pelq::ShareLinkParser::parse(text.trimmed()))
        return *server;
    throw pelq::FormatException(QStringLiteral("not a share link or a server's JSON"));
}

// Without a path the defaults apply. An unreadable file throws, and runConnect() prints the error.
pelq::AppSettings readSettings(const std::optional<QString> &path)
{
    if (!path)
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw pelq::AppError(QStringLiteral("FileSystemException"),
                             QStringLiteral("cannot read %1: %2").arg(*path, file.errorString()));
    const pelq::Json stored = pelq::json::parse(file.readAll());
    if (!stored.is_object())
        throw pelq::TypeError(QStringLiteral("the settings file must hold a JSON object"));
    return pelq::AppSettings::fromJson(stored);
}

// The server and settings are taken by value, so the coroutine keeps its own copies across its
// suspensions. The service is only referenced and must outlive the task. The result tells whether
// the connected state was reached at least once.
QCoro::Task<bool> session(pelq::VpnConnectionService &service, pelq::VpnServer server, pelq::AppSettings settings,
                          std::optional<int> seconds)
{
    bool reached = false;
    // The one thing the session waits on. Once the wait has begun, the time limit, an exit signal
    // and giving up on reconnecting all end it by making this timer fire.
    QTimer wake;
    wake.setSingleShot(true);
    // Restarting with 0 replaces the remaining time, so the timer fires on the next pass of the
    // event loop and the wait ends there.
    const auto stop = [&wake] { wake.start(0); };
    pelq::ExitSignals exitSignals;
    QObject::connect(&exitSignals, &pelq::ExitSignals::exitRequested, &wake, stop);
    // With the timer as context object, this connection ends when the timer is destroyed, so the
    // handler cannot run after the local variables it refers to are gone.
    QObject::connect(&service, &pelq::VpnConnectionService::stateChanged, &wake, [&](pelq::VpnConnectionState state) {
        // The flag is never reset, so a later loss of the connection does not change the result.
        // An error before the first connection does not stop the timer here.
        if (state == pelq::VpnConnectionState::connected)
            reached = true;
        // Gave up reconnecting. A kill switch that blocks holds until the time is up or a signal.
        if (state == pelq::VpnConnectionState::error && reached)
            stop();
    });

    // Must come before connect(): the cleanup switches off a proxy left in place, and run later it
    // would undo this session's own.
    co_await service.cleanupStaleState();
    bool failed = false;
    try {
        co_await service.connect(server, settings);
    } catch (const std::exception &) {
        // Only notes the failure, because co_await is not allowed inside a catch block; the
        // disconnect further down then runs for this case too.
        failed = true;  // reported through errorOccurred
    }
    // Also skips the wait when connect() returned without an exception but the service is
    // disconnected, as there is no session to hold open.
    if (!failed && service.state() != pelq::VpnConnectionState::disconnected) {
        // With "--seconds 5" the timer runs for 5000 ms. Without the option it gets the largest
        // int, 2147483647 ms or about 24.8 days, in place of no limit.
        wake.start(seconds ? std::chrono::milliseconds(*seconds * 1000)
                           : std::chrono::milliseconds(std::numeric_limits<int>::max()));
        co_await qCoro(wake).waitForTimeout();
    }
    co_await service.disconnect();
    co_return reached;
}

}  // namespace

int runConnect(const QStringList &arguments)
{
    const std::optional<Options> options = parseOptions(arguments);
    if (!options)
        return usageError("connect");

    try {
        // Read before the lock is taken, so a mistyped server is reported even while someone else
        // holds the connection.
        const pelq::VpnServer server = readServer(options->server);
        // The system proxy and the cores belong to one holder per user; the start-up cleanup
        // below would switch off a running session's proxy.
        pelq::ConnectionLock lock;
        // The lock is declared before the service, so it is destroyed after it and stays held
        // while the service is torn down.
        if (!lock.tryAcquire(pelq::ConnectionLock::Holder::pelqctl)) {
            // The owner may be unknown; the message then says "another program" and gives no pid.
            const std::optional<pelq::ConnectionLock::Owner> owner = lock.owner();
            QString holder = QStringLiteral("another program");
            if (owner) {
                holder = owner->holder == pelq::ConnectionLock::Holder::pelqctl
                             ? QStringLiteral("another pelqctl connect")
                             : QStringLiteral("the PELQ VPN window");
                holder += QStringLiteral(" (pid %1)").arg(owner->pid);
            }
            printError(QStringLiteral("connection refused: %1 holds the connection; disconnect or close it first")
                           .arg(holder));
            return kExitFailure;
        }
        const pelq::AppSettings settings = readSettings(options->settingsFile);

        pelq::VpnConnectionService::Dependencies dependencies;
        auto runner = std::make_shared<pelq::ProcessCommandRunner>();
        // Shared by the proxy backend's saved state and the service, so both follow the same
        // --data-dir.
        auto paths = std::make_shared<CorePaths>(options->core, options->dataDir);
        // With --no-system-proxy the service still gets a proxy service, but with a backend that
        // stands for no system proxy.
        dependencies.proxyService = std::make_shared<pelq::SystemProxyService>(
            options->systemProxy ? pelq::createSystemProxyBackend(runner, pelq::savedSystemProxyPath(*paths),
                                                                  qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                                                  pelq::local_inbounds::systemProxies())
                                 : std::make_shared<pelq::NoSystemProxy>());
        dependencies.paths = paths;
        dependencies.processes = std::make_shared<pelq::SystemProcessKiller>();
        // The IP service is set only when an option changes it; otherwise this dependency keeps
        // its default.
        if (!options->publicIpUrls.isEmpty() || options->caFile) {
            pelq::PublicIpService::Options ipOptions;
            if (options->caFile) {
                const QList<QSslCertificate> authorities = QSslCertificate::fromPath(*options->caFile);
                // An unreadable file and one without certificates both give an empty list.
                // Stopping here avoids a session that silently ignores the option.
                if (authorities.isEmpty())
                    throw pelq::AppError(QStringLiteral("FileSystemException"),
                                         QStringLiteral("no certificate in %1").arg(*options->caFile));
                // Trusted in addition to the system's authorities; verification stays on.
                QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
                ssl.addCaCertificates(authorities);
                ipOptions.ssl = ssl;
            }
            QList<pelq::PublicIpService::Endpoint> endpoints = pelq::PublicIpService::defaultEndpoints();
            if (!options->publicIpUrls.isEmpty()) {
                // A given address replaces the whole default list: one address leaves a single
                // endpoint, two give the geo endpoint followed by the echo endpoint. With
                // --ca-file alone the defaults stay.
                endpoints = {pelq::PublicIpService::geoEndpoint(QUrl(options->publicIpUrls[0]))};
                if (options->publicIpUrls.size() > 1)
                    endpoints.append(pelq::PublicIpService::echoEndpoint(QUrl(options->publicIpUrls[1])));
            }
            dependencies.ipService = std::make_shared<pelq::PublicIpService>(endpoints, ipOptions);
        }

        pelq::VpnConnectionService service(std::move(dependencies));
        // The printing handlers are connected before session() starts, so the changes made during
        // cleanup and connecting are printed as well.
        QObject::connect(&service, &pelq::VpnConnectionService::stateChanged, [](pelq::VpnConnectionState state) {
            printRecord("state", pelq::toStd(pelq::vpnConnectionStateName(state)));
        });
        QObject::connect(&service, &pelq::VpnConnectionService::statsChanged,
                         [](const pelq::VpnSessionStats &stats) { printRecord("stats", statsJson(stats)); });
        QObject::connect(&service, &pelq::VpnConnectionService::errorOccurred,
                         [](const QString &text) { printRecord("error", pelq::toStd(text)); });
        QObject::connect(
            &service, &pelq::VpnConnectionService::systemProxyChanged,
            [](const pelq::SystemProxyStatus &status) { printRecord("systemProxy", systemProxyJson(status)); });

        const bool reached = pelq::blockingWait(session(service, server, settings, options->seconds));
        return reached ? kExitOk : kExitFailure;
    } catch (const pelq::AppError &error) {
        printError(error.displayText());
        return kExitFailure;
    }
}

}  // namespace pelqctl
