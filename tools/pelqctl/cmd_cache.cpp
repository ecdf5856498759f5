// pelqctl cache: the server list the client would show at start, from the encrypted cache.
#include "command.h"
#include "output.h"
#include "subscription_json.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/subscription/subscription_repository.h"
#include "platform/secure_store.h"

namespace pelqctl {

int runCache(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        return usageError("cache");
    pelq::SubscriptionRepository repository(pelq::createSystemSecureStore());
    try {
        const pelq::VpnServerList servers = pelq::blockingWait(repository.loadCached());
        printJson(subscriptionJson(servers, std::nullopt));
        return kExitOk;
    } catch (...) {
        printError(pelq::displayTextOf(std::current_exception()));
        return kExitFailure;
    }
}

}  // namespace pelqctl
