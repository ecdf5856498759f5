pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Pelq

// Stands in for a screen that is not built yet: its title, sub-title and a short notice.
Item {
    id: root

    property string title
    property string subtitle

    // Behind the glass: a soft glow and a dot grid, so the blur has something to show.
    Item {
        id: backdrop
        anchors.fill: parent

        Shape {
            x: parent.width * 0.55
            y: parent.height * 0.05
            width: 520
            height: 520
            ShapePath {
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: 260; centerY: 260; centerRadius: 260
                    focalX: 260; focalY: 260
                    GradientStop { position: 0.0; color: PelqTheme.withAlpha(PelqTheme.accent, 0.22) }
                    GradientStop { position: 1.0; color: PelqTheme.withAlpha(PelqTheme.accent, 0.0) }
                }
                startX: 0; startY: 0
                PathLine { x: 520; y: 0 }
                PathLine { x: 520; y: 520 }
                PathLine { x: 0; y: 520 }
                PathLine { x: 0; y: 0 }
            }
        }
        Canvas {
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.fillStyle = Qt.rgba(1, 1, 1, 0.09);
                for (let y = 24; y < height; y += 24)
                    for (let x = 24; x < width; x += 24)
                        ctx.fillRect(x, y, 2, 2);
            }
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 0

        PelqText {
            objectName: "pageTitle"
            textStyle: PelqTheme.displaySmall
            text: root.title
        }
        PelqText {
            Layout.topMargin: 6
            textStyle: PelqTheme.bodyMedium
            text: root.subtitle
        }

        GlassPanel {
            objectName: "previewPanel"
            Layout.topMargin: 28
            Layout.fillWidth: true
            Layout.preferredHeight: 110
            backdrop: backdrop
            emphasized: true

            ColumnLayout {
                anchors.fill: parent
                spacing: 14

                PelqText {
                    textStyle: PelqTheme.titleMedium
                    text: "Раздел в разработке"
                }
                PelqText {
                    Layout.fillWidth: true
                    textStyle: PelqTheme.bodyMedium
                    color: PelqTheme.textMuted
                    text: "Этот экран появится в одном из следующих обновлений."
                    elide: Text.ElideRight
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
