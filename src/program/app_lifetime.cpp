#include "program/app_lifetime.h"

#include "app/providers.h"
#include "core/utils/app_error.h"
#include "data/vpn/core_pid_files.h"
#include "data/vpn/vpn_connection_service.h"
#include "platform/app_paths.h"
#include "platform/process_killer.h"
#include "platform/system_proxy_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcLifetime, "pelq.lifetime")

namespace pelq {

using namespace std::chrono_literals;

// What the synchronous cleanup needs, fixed before anything can go wrong; shared by the event
// loop, the watchdog thread and the exit handler.
struct AppLifetime::Plan {
    QString workDir;
    std::shared_ptr<SystemProxyBackend> proxy;
    std::shared_ptr<ProcessKiller> processes;
    std::atomic<bool> ownsConnection{false};
    // A session may have the proxy on or a core running.
    std::atomic<bool> sessionActive{false};
    // The ordered exit has finished: nothing is left to clean.
    std::atomic<bool> cleaned{false};
    std::once_flag emergency;

    void runEmergency()
    {
        std::call_once(emergency, [this] {
            if (cleaned || !ownsConnection)
                return;
            // The core first: it is what the proxy points at.
            killRecordedCores(workDir, processes.get());
            if (sessionActive && proxy)
                proxy->disableNow(1500ms);
            cleaned = true;
        });
    }
};

namespace {

// The exit handler's plan; kept for the whole process once set.
std::shared_ptr<AppLifetime::Plan> g_exitPlan;

void cleanUpAtExit()
{
    if (g_exitPlan && !g_exitPlan->cleaned && g_exitPlan->sessionActive) {
        qCWarning(lcLifetime) << "ending without the ordered exit: stopping the core and switching the proxy off";
        g_exitPlan->runEmergency();
    }
}

}  // namespace

AppLifetime::AppLifetime(AppProviders &providers, QObject *parent)
    : QObject(parent),
      m_providers(providers),
      m_plan(std::make_shared<Plan>())
{
    const PlatformServices &platform = providers.platform();
    m_plan->workDir = platform.paths ? runtimeDir(*platform.paths) : runtimeDir(StandardAppPaths());
    m_plan->proxy = platform.systemProxy;
    m_plan->processes = platform.processes;

    std::shared_ptr<Plan> plan = m_plan;
    providers.connectionStateProvider().listen(this, [plan](VpnConnectionState state) {
        // A held kill switch keeps the proxy on: it too is given back on the way out.
        plan->sessionActive = isActiveConnectionState(state) || state == VpnConnectionState::blocked;
    });

    static const bool registered = [] { return std::atexit(cleanUpAtExit) == 0; }();
    Q_UNUSED(registered);
    g_exitPlan = m_plan;
}

AppLifetime::~AppLifetime() = default;

void AppLifetime::setOwnsConnection(bool owns)
{
    m_plan->ownsConnection = owns;
}

void AppLifetime::requestExit(const QString &reason, int exitCode)
{
    if (m_exiting)
        return;
    m_exiting = true;
    qCInfo(lcLifetime).noquote() << "exiting:" << reason;

    // Past the limit nothing the event loop does matters any more.
    std::thread([plan = m_plan, exitCode] {
        std::this_thread::sleep_for(kExitLimit - 500ms);
        if (!plan->cleaned)
            qCWarning(lcLifetime) << "the exit is stuck: stopping the core and switching the proxy off now";
        plan->runEmergency();
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }).detach();

    runExit(exitCode);
}

namespace {

QCoro::Task<> shutDown(AppProviders &providers, std::shared_ptr<AppLifetime::Plan> plan, int exitCode)
{
    if (plan->ownsConnection && providers.vpnServiceCreated()) {
        try {
            co_await providers.vpnServiceProvider().shutdown();
        } catch (const std::exception &) {
            qCWarning(lcLifetime) << "exit:" << displayTextOf(std::current_exception());
        }
    }
    plan->cleaned = true;
    QCoreApplication::exit(exitCode);
}

}  // namespace

void AppLifetime::runExit(int exitCode)
{
    shutDown(m_providers, m_plan, exitCode);
}

}  // namespace pelq
