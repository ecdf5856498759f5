#include "program/scene_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcRenderer, "pelq.renderer")

namespace pelq {
namespace {

// A render node or card of a kernel driver, or the device of NVIDIA's own driver (which
// may run without them).
bool hasGraphicsDevice(const QString &devices)
{
    const QDir dri(QDir(devices).filePath(QStringLiteral("dri")));
    if (!dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files).isEmpty())
        return true;
    return QFileInfo::exists(QDir(devices).filePath(QStringLiteral("nvidiactl")));
}

}  // namespace

bool prefersSoftwareRenderer(const QProcessEnvironment &environment, const QString &devices)
{
#if defined(Q_OS_LINUX)
    if (!environment.value(QStringLiteral("QT_QUICK_BACKEND")).isEmpty()
        || !environment.value(QStringLiteral("QSG_RHI_BACKEND")).isEmpty())
        return false;
    const QString forced = environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"));
    if (!forced.isEmpty() && forced != QLatin1String("0")
        && forced.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
        return true;
    return !hasGraphicsDevice(devices);
#else
    // Direct3D and Metal bring their own fallbacks.
    Q_UNUSED(environment);
    Q_UNUSED(devices);
    return false;
#endif
}

void chooseSceneRenderer()
{
    if (prefersSoftwareRenderer(QProcessEnvironment::systemEnvironment())) {
        qCInfo(lcRenderer) << "no graphics device: the software renderer draws the window";
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace pelq
