import QtQuick
import QtQuick.Shapes
import Pelq

// The session's download and upload speeds, oldest at the left; the points are already
// scaled to 0..1 in C++. Redraws only when the statistics cell publishes a sample.
Item {
    id: root

    property var downloadPoints: []
    property var uploadPoints: []
    property string downloadText
    property string uploadText

    Accessible.role: Accessible.Chart
    Accessible.name: "Скорость сеанса"
    Accessible.description: "Загрузка " + downloadText + ", отдача " + uploadText
    Accessible.ignored: !visible

    // Room at the right for the current figures.
    readonly property real plotWidth: Math.max(1, width - legend.width - 16)

    function polyline(points: var): var {
        const n = points.length;
        if (n === 0)
            return [];
        if (n === 1)
            return [Qt.point(0, (1 - points[0]) * height), Qt.point(plotWidth, (1 - points[0]) * height)];
        // A full history spans the plot; a young one grows from the left.
        const step = plotWidth / Math.max(n - 1, 119);
        return points.map((v, i) => Qt.point(i * step, (1 - v) * (height - 2) + 1));
    }

    Shape {
        anchors.fill: parent
        layer.enabled: PelqTheme.drawsWithShaders(GraphicsInfo.api)
        layer.samples: 4
        ShapePath {
            strokeColor: PelqTheme.accent
            strokeWidth: 2
            fillColor: "transparent"
            PathPolyline { path: root.polyline(root.downloadPoints) }
        }
        ShapePath {
            strokeColor: PelqTheme.success
            strokeWidth: 2
            fillColor: "transparent"
            PathPolyline { path: root.polyline(root.uploadPoints) }
        }
    }

    Column {
        id: legend
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Row {
            spacing: 6
            Rectangle { width: 8; height: 8; radius: 4; color: PelqTheme.accent; anchors.verticalCenter: parent.verticalCenter }
            PelqText { objectName: "downloadSpeedText"; text: "↓ " + root.downloadText; pixelSize: 13; weight: Font.DemiBold; color: PelqTheme.text; tabular: true }
        }
        Row {
            spacing: 6
            Rectangle { width: 8; height: 8; radius: 4; color: PelqTheme.success; anchors.verticalCenter: parent.verticalCenter }
            PelqText { objectName: "uploadSpeedText"; text: "↑ " + root.uploadText; pixelSize: 13; weight: Font.DemiBold; color: PelqTheme.text; tabular: true }
        }
    }
}
