pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pelq

// "/statistics": the session's traffic and time, the server count, the first favourites and
// the speed chart (the decorative line while no session runs). Values come from
// StatisticsView and change only when its cells do.
Item {
    id: root

    component Metric: GlassPanel {
        id: metric
        property string label
        property string value
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.preferredHeight: 96
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            PelqText { textStyle: PelqTheme.labelLarge; text: metric.label }
            PelqText { objectName: metric.objectName + "Value"; textStyle: PelqTheme.titleLarge; tabular: true; text: metric.value }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 0

        PelqText {
            objectName: "pageTitle"
            textStyle: PelqTheme.displaySmall
            text: "Statistics"
        }

        RowLayout {
            Layout.topMargin: 24
            Layout.fillWidth: true
            spacing: 16
            Metric { objectName: "trafficMetric"; label: "Трафик (сессия)"; value: StatisticsView.trafficText }
            Metric { objectName: "durationMetric"; label: "Время сессии"; value: StatisticsView.durationText }
            Metric { objectName: "serversMetric"; label: "Серверов в подписке"; value: StatisticsView.serverCountText }
        }

        PelqText {
            Layout.topMargin: 26
            textStyle: PelqTheme.titleMedium
            text: "Любимые серверы"
        }

        Column {
            objectName: "favouritesList"
            Layout.topMargin: 10
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: StatisticsView.favourites
                delegate: Item {
                    id: favourite
                    required property var modelData
                    required property int index
                    objectName: "favourite:" + index
                    width: parent.width
                    height: 48
                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        PelqText { text: favourite.modelData.name; pixelSize: 14; weight: Font.DemiBold; color: PelqTheme.text }
                        PelqText { textStyle: PelqTheme.bodyMedium; pixelSize: 12.5; text: favourite.modelData.location }
                    }
                    PelqText {
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        text: favourite.modelData.latencyLabel
                        pixelSize: 13
                        weight: Font.DemiBold
                        tabular: true
                        color: PelqTheme.tone(favourite.modelData.latencyTone)
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: PelqTheme.dividerThickness
                        color: PelqTheme.divider
                        visible: favourite.index < StatisticsView.favourites.length - 1
                    }
                }
            }
            PelqText {
                objectName: "noFavouritesText"
                visible: StatisticsView.favourites.length === 0
                textStyle: PelqTheme.bodyMedium
                text: "Добавьте серверы в избранное"
            }
        }

        Item { Layout.fillHeight: true }

        GlassPanel {
            objectName: "chartPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: 160

            Sparkline {
                objectName: "decorativeLine"
                anchors.fill: parent
                visible: !StatisticsView.sessionActive
            }
            SpeedChart {
                objectName: "speedChart"
                anchors.fill: parent
                visible: StatisticsView.sessionActive
                downloadPoints: visible ? StatisticsView.downloadPoints : []
                uploadPoints: visible ? StatisticsView.uploadPoints : []
                downloadText: StatisticsView.downloadSpeedText
                uploadText: StatisticsView.uploadSpeedText
            }
        }
    }
}
