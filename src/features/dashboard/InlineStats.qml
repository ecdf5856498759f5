pragma ComponentBehavior: Bound
import QtQuick
import Pelq

// The strip of live figures: equal cells with hairline separators between neighbours.
Rectangle {
    id: root

    // Maps with "label" (already upper case) and "value".
    property var metrics: []

    implicitHeight: 72
    radius: 16
    color: PelqTheme.withAlpha(PelqTheme.panel, 0.72)
    border.width: 1
    border.color: PelqTheme.hairline

    // A plain row of equal shares: the cells stay while the figures change every second,
    // and are made again only when their number changes.
    Row {
        id: cells
        anchors.fill: parent
        anchors.leftMargin: 22
        anchors.rightMargin: 22

        Repeater {
            model: root.metrics.length
            delegate: Item {
                id: cell
                required property int index
                readonly property var metric: root.metrics[index] ?? ({ label: "", value: "" })
                // Equal shares of the row, whatever the texts' widths.
                width: cells.width / Math.max(1, root.metrics.length)
                height: cells.height
                Rectangle {
                    visible: cell.index > 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 30
                    color: PelqTheme.hairline
                }
                Column {
                    objectName: "metric:" + cell.index
                    anchors.left: parent.left
                    anchors.leftMargin: cell.index > 0 ? 19 : 0
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    // Read as one text: the figure with its name.
                    Accessible.role: Accessible.StaticText
                    Accessible.name: cell.metric.label + ": " + cell.metric.value
                    PelqText {
                        objectName: "metricLabel:" + cell.index
                        Accessible.ignored: true
                        text: cell.metric.label
                        pixelSize: 10.5
                        weight: 700
                        spacing: 1.0
                        color: PelqTheme.textMuted
                    }
                    PelqText {
                        objectName: "metricValue:" + cell.index
                        Accessible.ignored: true
                        width: parent.width
                        text: cell.metric.value
                        pixelSize: 14
                        weight: 600
                        tabular: true
                        color: PelqTheme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }
    }
}
