#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace pelq {

// True where Qt Quick should draw with its own software renderer: on Linux when OpenGL
// could only be emulated on the processor (software GL asked for, or no graphics device
// that a driver could open under `devices`). There the emulation costs more time and
// memory than the screens themselves. A renderer named in the environment
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left to Qt.
bool prefersSoftwareRenderer(const QProcessEnvironment &environment, const QString &devices = QStringLiteral("/dev"));

// Applies the choice above for this process; called before the first window is made.
void chooseSceneRenderer();

}  // namespace pelq
