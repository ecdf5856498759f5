// pelqctl core: which tunnel core the client would run, from where, and what it is.
#include "command.h"
#include "output.h"

#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "data/vpn/vpn_core_locator.h"
#include "platform/app_paths.h"

namespace pelqctl {

// Finds the core through the same locator the client uses, identifies it and prints the result as
// one JSON object. When nothing is found it prints the locator's own explanation and fails, with
// nothing on standard output.
int runCore(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        return usageError("core");
    const pelq::StandardAppPaths paths;
    const pelq::VpnCoreLocator locator(paths);
    const std::optional<pelq::VpnCoreLocator::Location> found = locator.locate();
    if (!found) {
        printError(locator.missingMessage());
        return kExitFailure;
    }
    // The last branch takes in every source other than chosen and packaged.
    const char *source = found->source == pelq::VpnCoreLocator::Source::chosen     ? "environment"
                         : found->source == pelq::VpnCoreLocator::Source::packaged ? "packaged"
                                                                                   : "path";
    const pelq::CoreInfo info = pelq::blockingWait(pelq::VpnCoreLocator::identify(found->path));
    // An unknown version becomes null, so a caller need not treat an empty string as a special
    // case.
    pelq::Json version = info.version.isEmpty() ? pelq::Json() : pelq::Json(pelq::toStd(info.version));
    printJson(pelq::Json{{"path", pelq::toStd(found->path)},
                         {"source", source},
                         {"kind", pelq::toStd(info.kindName())},
                         {"version", std::move(version)}});
    return kExitOk;
}

}  // namespace pelqctl
