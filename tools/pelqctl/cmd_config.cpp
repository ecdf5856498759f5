// pelqctl config [--settings FILE]: the core configuration the client would write for one
// server, read as JSON from standard input, for the core "pelqctl core" names (Xray when
// there is none).
#include "command.h"
#include "output.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/vpn/config/core_config.h"
#include "data/vpn/vpn_core_locator.h"
#include "platform/app_paths.h"

#include <QFile>

namespace pelqctl {

// Combines three inputs into the printed configuration: settings from the optional file or the
// defaults, the server from standard input, and the kind of core found on this machine. The
// settings file is checked before standard input is read, so a bad file fails without waiting for
// a server.
int runConfig(const QStringList &arguments)
{
    std::optional<QString> settingsFile;
    // The option needs its value: "--settings" alone falls through to the usage error, as does any
    // other argument.
    if (arguments.size() == 2 && arguments[0] == QStringLiteral("--settings"))
        settingsFile = arguments[1];
    else if (!arguments.isEmpty())
        return usageError("config");

    try {
        pelq::AppSettings settings;
        if (settingsFile) {
            QFile file(*settingsFile);
            if (!file.open(QIODevice::ReadOnly)) {
                printError(QStringLiteral("pelqctl: cannot read %1: %2").arg(*settingsFile, file.errorString()));
                return kExitFailure;
            }
            const pelq::Json stored = pelq::json::parse(file.readAll());
            // Valid JSON need not be an object; a file holding [] or 3 parses and is turned away
            // here.
            if (!stored.is_object())
                throw pelq::TypeError(QStringLiteral("the settings file must hold a JSON object"));
            settings = pelq::AppSettings::fromJson(stored);
        }
        const pelq::Json serverJson = pelq::json::parse(readStandardInput());
        const pelq::VpnServer server = pelq::VpnServer::fromJson(serverJson);
        const pelq::StandardAppPaths paths;
        const std::optional<pelq::VpnCoreLocator::Location> core = pelq::VpnCoreLocator(paths).locate();
        // Only a core that was found is identified; otherwise a default CoreInfo is used, so the
        // command also works without an installed core.
        const pelq::CoreInfo coreInfo =
            core ? pelq::blockingWait(pelq::VpnCoreLocator::identify(core->path)) : pelq::CoreInfo{};
        printLine(pelq::CoreConfig::text(server, settings, coreInfo));
        return kExitOk;
    } catch (const pelq::AppError &error) {
        printError(error.displayText());
        return kExitFailure;
    }
}

}  // namespace pelqctl
