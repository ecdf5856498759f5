import QtQuick
import QtQuick.Shapes
import Pelq

// A circular progress indicator without a known end: a turning three-quarter arc.
Item {
    id: root

    property real strokeWidth: 2
    property color color: PelqTheme.accent
    // A hidden or minimised window draws nothing: the arc need not turn there.
    readonly property bool windowShown: Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized

    implicitWidth: 15
    implicitHeight: 15

    Shape {
        id: arc
        anchors.fill: parent
        layer.enabled: PelqTheme.drawsWithShaders(GraphicsInfo.api)
        layer.samples: 4
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: Math.max(0, (root.width - root.strokeWidth) / 2)
                radiusY: Math.max(0, (root.height - root.strokeWidth) / 2)
                startAngle: -90
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.visible && root.windowShown
        }
    }
}
