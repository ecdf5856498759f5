/*
 * Builds the platform backends, each in a guarded step of its own, so that one that throws does
 * not stop the rest. The command runner and the paths are made before the system proxy and launch
 * at login, which are built from them. A failed preference store or secure store is replaced by an
 * object that reports itself unavailable; the other services stay null, and their users have to
 * check for that.
 */
#include "platform/platform_registration.h"

#include "core/utils/app_error.h"
#include "platform/app_paths.h"
#include "platform/process_command_runner.h"
#include "platform/process_killer.h"
#include "platform/secure_store.h"
#include "platform/settings_preference_store.h"
#include "platform/system_proxy_backend.h"
#include "platform/windows/windows_system_proxy.h"
#ifndef Q_OS_WIN
#include "platform/linux/xdg_autostart.h"
#endif

#include <QDebug>

namespace pelq {
namespace {

// Reads throw as well as writes, so a store that could not be set up is not mistaken for an empty
// one.
class UnavailablePreferenceStore final : public PreferenceStore {
public:
    std::optional<QString> readText(const QString &) override { throw unavailable(); }
    void writeText(const QString &, const QString &) override { throw unavailable(); }
    // Answers instead of throwing: no data was read here, so there is none to call damaged.
    bool isDamaged() override { return false; }
    QString replaceDamaged(const QString &, const QString &) override { throw unavailable(); }

private:
    static StoreError unavailable() { return StoreError(QStringLiteral("preference store unavailable")); }
};

// Logs a standard exception and gives null instead. The result type is that of make, so make has
// to return something null converts to, such as a shared_ptr.
template <typename Make>
auto registerOne(const char *name, Make make) -> decltype(make())
{
    try {
        return make();
    } catch (const std::exception &) {
        qWarning().noquote() << "platform service" << name << "failed:" << displayTextOf(std::current_exception());
        return nullptr;
    }
}

}  // namespace

PlatformServices registerPlatformServices(const QList<LocalProxy> &localProxies)
{
    PlatformServices services;
    services.preferences = registerOne(
        "preferences", [] { return std::shared_ptr<PreferenceStore>(std::make_shared<SettingsPreferenceStore>()); });
    if (!services.preferences)
        services.preferences = std::make_shared<UnavailablePreferenceStore>();

    services.secureStore = registerOne("secure store", [] { return createSystemSecureStore(); });
    if (!services.secureStore)
        services.secureStore = std::make_shared<UnavailableSecureStore>();

    services.commands = registerOne(
        "commands", [] { return std::shared_ptr<CommandRunner>(std::make_shared<ProcessCommandRunner>()); });
    services.paths =
        registerOne("paths", [] { return std::shared_ptr<AppPaths>(std::make_shared<StandardAppPaths>()); });
    services.processes = registerOne(
        "processes", [] { return std::shared_ptr<ProcessKiller>(std::make_shared<SystemProcessKiller>()); });
    const QString executable = services.paths ? services.paths->executablePath() : QString();
    // Without paths, the place of the saved file comes from a StandardAppPaths made on the spot.
    // That happens inside the guard, so a throw there costs only the system proxy.
    services.systemProxy = registerOne("system proxy", [&] {
        const QString saved =
            services.paths ? savedSystemProxyPath(*services.paths) : savedSystemProxyPath(StandardAppPaths());
        return createSystemProxyBackend(services.commands, saved, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                        localProxies);
    });
#ifdef Q_OS_WIN
    services.launchAtLogin = registerOne("launch at login", [&] {
        return std::shared_ptr<LaunchAtLogin>(std::make_shared<WindowsLaunchAtLogin>(services.commands, executable));
    });
#else
    services.launchAtLogin = registerOne(
        "launch at login", [&] { return std::shared_ptr<LaunchAtLogin>(std::make_shared<XdgAutostart>(executable)); });
#endif
    return services;
}

}  // namespace pelq
