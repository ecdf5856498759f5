// pelqctl: the command-line companion of the PELQ VPN client, on the same core.
#include "command.h"
#include "output.h"

#include <QCoreApplication>

#include <exception>

namespace {

int printHelp()
{
    pelqctl::printLine(QStringLiteral("usage: pelqctl COMMAND [ARGUMENTS]\n\ncommands:"));
    for (const pelqctl::Command &command : pelqctl::commands())
        pelqctl::printLine(QStringLiteral("  %1 %2\n      %3")
                               .arg(QString::fromUtf8(command.name), QString::fromUtf8(command.usage),
                                    QString::fromUtf8(command.summary)));
    return pelqctl::kExitOk;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("pelq"));
    QCoreApplication::setApplicationName(QStringLiteral("pelq"));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        printHelp();
        return pelqctl::kExitUsage;
    }
    const QString name = arguments.takeFirst();
    if (name == QStringLiteral("help") || name == QStringLiteral("--help") || name == QStringLiteral("-h"))
        return printHelp();
    for (const pelqctl::Command &command : pelqctl::commands()) {
        if (name != QString::fromUtf8(command.name))
            continue;
        // Each command reports what it expects; whatever else bad input sets off is still a
        // printed error, never an abort.
        try {
            return command.run(arguments);
        } catch (const std::exception &error) {
            pelqctl::printError(QStringLiteral("pelqctl %1: %2").arg(name, QString::fromUtf8(error.what())));
            return pelqctl::kExitFailure;
        }
    }
    pelqctl::printError(QStringLiteral("pelqctl: unknown command \"%1\" (see \"pelqctl help\")").arg(name));
    return pelqctl::kExitUsage;
}
