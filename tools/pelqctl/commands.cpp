/*
 * Keeps the table that ties each subcommand name to its help text and run function, and prints
 * usage errors from it. main walks the table to dispatch a command and to print help, while the
 * run functions come back here by name when their arguments are wrong. A new subcommand needs both
 * a declaration and a table row.
 */
#include "command.h"
#include "output.h"

namespace pelqctl {

// Defined in the cmd_ sources with no header of their own, so a signature changed there must be
// changed here too.
int runSettings(const QStringList &arguments);
int runParse(const QStringList &arguments);
int runLink(const QStringList &arguments);
int runExtract(const QStringList &arguments);
int runConfig(const QStringList &arguments);
int runConnect(const QStringList &arguments);
int runFetch(const QStringList &arguments);
int runCache(const QStringList &arguments);
int runPing(const QStringList &arguments);
int runServers(const QStringList &arguments);
int runCore(const QStringList &arguments);

const QList<Command> &commands()
{
    // Built on the first call and kept until exit, so the returned reference stays valid. Adjacent
    // string literals join with nothing between them, hence the space at the end of each split
    // piece.
    static const QList<Command> all = {
        {"settings", "[--file FILE]", "print the stored settings (defaults when none are stored)", runSettings},
        {"parse", "[--header 'Name: value']...",
         "read a subscription body on standard input; print its servers and state", runParse},
        {"link", "LINK", "print the server of one share link, or null", runLink},
        {"extract", "", "print the share links found in the text on standard input", runExtract},
        {"config", "[--settings FILE]",
         "print the core configuration for the server JSON on standard input (settings from FILE, else defaults)",
         runConfig},
        {"connect",
         "LINK_OR_SERVER_JSON [--settings FILE] [--seconds N] [--no-system-proxy] [--core FILE] [--data-dir DIR] "
         "[--public-ip URL [--public-ip URL]] [--ca-file PEM]",
         "connect through one server as the client does; print each state change and statistics record as a JSON "
         "line; disconnect after N seconds or on Ctrl-C / SIGTERM",
         runConnect},
        {"fetch", "[--ca FILE] [--geo URL] URL",
         "fetch the subscription at URL as the client does (secure store, geo lookup, cache); print its servers and "
         "state",
         runFetch},
        {"cache", "", "print the servers of the encrypted cache", runCache},
        {"ping", "",
         "read a server list (as parse prints it) on standard input; print it with measured latencies and the best "
         "server",
         runPing},
        {"servers", "[--refresh] [--seconds N]",
         "build the live server list as the client does at start (optionally refresh it) and print each change as a "
         "JSON line for N seconds (default 10)",
         runServers},
        {"core", "", "print the tunnel core the client would run: its path and whether it is packaged or from PATH",
         runCore},
    };
    return all;
}

int usageError(const Command &command)
{
    // Both values go in through one arg call, so a percent sign in the usage text is not taken as
    // a placeholder. For link this prints "usage: pelqctl link LINK".
    printError(
        QStringLiteral("usage: pelqctl %1 %2").arg(QString::fromUtf8(command.name), QString::fromUtf8(command.usage)));
    return kExitUsage;
}

int usageError(const char *name)
{
    // The name must match a table row exactly; otherwise nothing is printed and only the exit code
    // tells of the error.
    for (const Command &command : commands()) {
        if (qstrcmp(command.name, name) == 0)
            return usageError(command);
    }
    return kExitUsage;
}

}  // namespace pelqctl
