#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>

namespace pelq {

class AppPaths;
class CommandRunner;
class LaunchAtLogin;
class PreferenceStore;
class ProcessKiller;
class PublicIpService;
class SecureStore;
class SystemProxyBackend;

// The outside world as the services see it. The program hands in the real backends;
// tests hand in fakes or stores in temporary folders. A backend left empty is taken as
// missing: the services then do without it (no system proxy, no kills, default paths, a
// secure store whose every call fails).
struct PlatformServices {
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<CommandRunner> commands;
    std::shared_ptr<AppPaths> paths;
    std::shared_ptr<SystemProxyBackend> systemProxy;
    std::shared_ptr<LaunchAtLogin> launchAtLogin;
    std::shared_ptr<ProcessKiller> processes;
    std::shared_ptr<SecureStore> secureStore;
    // The tunnel check's public-IP lookup; empty: the build's public endpoints.
    std::shared_ptr<PublicIpService> publicIp;
    // Trust for the subscription panel's certificate (certificates are always verified);
    // empty: the system's authorities.
    std::optional<QSslConfiguration> subscriptionTls;
    // The geo-IP lookup service's base address; empty: the build's lookup host.
    QUrl geoLookupUrl;
};

}  // namespace pelq
