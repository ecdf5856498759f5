#include "command.h"
#include "output.h"

namespace pelqctl {

int runSettings(const QStringList &arguments);

const QList<Command> &commands()
{
    static const QList<Command> all = {
        {"settings", "[--file FILE]", "print the stored settings (defaults when none are stored)", runSettings},
    };
    return all;
}

int usageError(const Command &command)
{
    printError(QStringLiteral("usage: pelqctl %1 %2").arg(QString::fromUtf8(command.name), QString::fromUtf8(command.usage)));
    return kExitUsage;
}

int usageError(const char *name)
{
    for (const Command &command : commands()) {
        if (qstrcmp(command.name, name) == 0)
            return usageError(command);
    }
    return kExitUsage;
}

}  // namespace pelqctl
