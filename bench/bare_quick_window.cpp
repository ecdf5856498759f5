// The floor for the program's start: a bare Qt Quick window of the program's size and style,
// printing "first frame" when its first frame is on screen.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 1180; height: 760; visible: true; color: \"#0A0B0F\" }");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        static bool printed = false;
        if (!printed) {
            printed = true;
            std::fputs("first frame\n", stderr);
            std::fflush(stderr);
        }
    });
    return app.exec();
}
