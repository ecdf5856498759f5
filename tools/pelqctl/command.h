#pragma once

#include <QStringList>

namespace pelqctl {

// Exit codes shared by every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Command {
    const char *name;
    const char *usage;    // arguments after the name, for the usage line
    const char *summary;  // one line for "pelqctl help"
    int (*run)(const QStringList &arguments);
};

// Every subcommand, in the order "pelqctl help" lists them.
const QList<Command> &commands();

// Prints "usage: pelqctl NAME USAGE" on standard error and returns kExitUsage.
int usageError(const Command &command);
int usageError(const char *name);

}  // namespace pelqctl
