// PELQ VPN: the entry routine.
#include "program/program.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

int main(int argc, char *argv[])
{
    return pelq::runProgram(argc, argv);
}
