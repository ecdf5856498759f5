// pelqctl core: which tunnel core the client would run, and from where.
#include "command.h"
#include "output.h"

#include "core/utils/json.h"
#include "data/vpn/vpn_core_locator.h"
#include "platform/app_paths.h"

namespace pelqctl {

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
    const char *source = found->source == pelq::VpnCoreLocator::Source::chosen     ? "environment"
                         : found->source == pelq::VpnCoreLocator::Source::packaged ? "packaged"
                                                                                   : "path";
    printJson(pelq::Json{{"path", pelq::toStd(found->path)}, {"source", source}});
    return kExitOk;
}

}  // namespace pelqctl
