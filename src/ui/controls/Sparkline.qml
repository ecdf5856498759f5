import QtQuick
import QtQuick.Shapes
import Pelq

// A decorative rising line (fixed values, not data), scaled to the item.
Shape {
    id: root

    readonly property var values: [0.2, 0.35, 0.28, 0.5, 0.42, 0.65, 0.55, 0.72, 0.68, 0.85]

    layer.enabled: PelqTheme.drawsWithShaders(GraphicsInfo.api)
    layer.samples: 4

    ShapePath {
        strokeColor: PelqTheme.accent
        strokeWidth: 2
        fillColor: "transparent"
        capStyle: ShapePath.FlatCap
        joinStyle: ShapePath.MiterJoin
        PathPolyline {
            path: root.values.map((v, i) => Qt.point(i / (root.values.length - 1) * root.width, (1 - v) * root.height))
        }
    }
}
