// pelqctl servers [--refresh] [--seconds N]: the live server list as the client builds it at
// start (the cache first, the panel in the background, latencies landing a batch at a time),
// printed as one JSON line per change of the list, the subscription state or the sync error.
#include "command.h"
#include "output.h"
#include "subscription_json.h"

#include "app/providers.h"
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/vpn/config/local_inbounds.h"
#include "platform/platform_registration.h"

#include <QCoroTimer>
#include <QTimer>

namespace pelqctl {
namespace {

constexpr int kDefaultSeconds = 10;

pelq::Json listStateJson(const pelq::AsyncCell<pelq::VpnServerList> &cell)
{
    static const char *const kStatus[] = {"loading", "error", "data"};
    pelq::Json state = pelq::Json::object();
    state["status"] = kStatus[static_cast<int>(cell.status())];
    state["servers"] = cell.value() ? pelq::serversToJson(*cell.value()) : pelq::Json(nullptr);
    state["error"] = cell.error() ? pelq::Json(pelq::toStd(cell.errorText())) : pelq::Json(nullptr);
    return state;
}

void printLineJson(const char *key, pelq::Json value)
{
    pelq::Json line = pelq::Json::object();
    line[key] = std::move(value);
    printLine(pelq::json::compact(line));
}

QCoro::Task<> refreshAfterFirstList(pelq::ServersNotifier &servers)
{
    co_await servers.future();
    co_await servers.refresh();
}

}  // namespace

int runServers(const QStringList &arguments)
{
    bool refresh = false;
    int seconds = kDefaultSeconds;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--refresh")) {
            refresh = true;
        } else if (arguments[i] == QLatin1String("--seconds") && i + 1 < arguments.size()) {
            bool ok = false;
            seconds = arguments[++i].toInt(&ok);
            if (!ok || seconds < 0)
                return usageError("servers");
        } else {
            return usageError("servers");
        }
    }

    pelq::AppProviders providers(pelq::registerPlatformServices(pelq::local_inbounds::systemProxies()));
    QObject context;
    providers.subscriptionInfoProvider().listen(&context, [](const std::optional<pelq::SubscriptionInfo> &info) {
        printLineJson("info", subscriptionInfoJson(info));
    });
    providers.subscriptionSyncErrorProvider().listen(&context, [](const std::optional<QString> &error) {
        printLineJson("syncError", error ? pelq::Json(pelq::toStd(*error)) : pelq::Json(nullptr));
    });
    pelq::ServersNotifier &servers = providers.serversProvider();
    const auto printList = [&servers] { printLineJson("list", listStateJson(servers.state())); };
    QObject::connect(&servers.state(), &pelq::CellNotifier::changed, &context, printList);
    printList();

    try {
        if (refresh)
            pelq::blockingWait(refreshAfterFirstList(servers));
        else
            pelq::blockingWait(servers.future());
        // The background sync and the probes go on; watch them for the rest of the time.
        pelq::blockingWait(QCoro::sleepFor(std::chrono::seconds(seconds)));
    } catch (...) {
        printError(pelq::displayTextOf(std::current_exception()));
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace pelqctl
