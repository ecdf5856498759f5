// PELQ VPN: the entry routine.
#include "app/program.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

int main(int argc, char *argv[])
{
    return pelq::runProgram(argc, argv);
}
