// pelqctl ping: the latency of every server in a list, measured as the client does, and the
// server the client would pick.
#include "command.h"
#include "output.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/servers/ping_service.h"

namespace pelqctl {

int runPing(const QStringList &arguments)
{
    if (!arguments.isEmpty())
        return usageError("ping");
    try {
        // What parse, fetch and cache print, or a bare array of servers.
        pelq::Json input = pelq::json::parse(readStandardInput());
        const bool wrapped = input.is_object();
        if (wrapped && !input.contains("servers"))
            throw pelq::TypeError(QStringLiteral("expected a JSON array of servers or an object with \"servers\""));
        const pelq::VpnServerList servers = pelq::serversFromJson(wrapped ? input["servers"] : input);

        pelq::PingService ping;
        const pelq::VpnServerList measured = pelq::blockingWait(ping.measureAll(servers));
        const std::optional<pelq::VpnServer> best = pelq::PingService::pickBest(measured);

        pelq::Json output = wrapped ? input : pelq::Json::object();
        output["servers"] = pelq::serversToJson(measured);
        output["best"] = best ? best->toJson() : pelq::Json(nullptr);
        printJson(output);
        return kExitOk;
    } catch (const pelq::AppError &error) {
        printError(error.displayText());
        return kExitFailure;
    }
}

}  // namespace pelqctl
