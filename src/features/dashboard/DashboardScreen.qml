import QtQuick
import Pelq

// "/": the planet stage with the connect orb, the header with the server count and the strip
// of live figures. A tap on the orb toggles the connection for the state on screen; while
// this screen is shown, connection errors appear as snack bars. Above the figures, what the
// badge cannot say: the proxy address to set by hand, or the kill switch holding the traffic
// with the way to release it.
Item {
    id: root

    Component.onCompleted: DashboardView.shown = true
    Component.onDestruction: DashboardView.shown = false

    PlanetConnectionStage {
        id: stage
        objectName: "planetStage"
        anchors.fill: parent
        onToggle: DashboardView.toggleConnection()
    }

    DashboardHeader {
        objectName: "dashboardHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 32
        locationsText: DashboardView.locationsText
    }

    Row {
        objectName: "connectionNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.height - stage.focusCardTop + 12
        spacing: 14
        visible: ConnectionStatus.notice !== ""

        PelqText {
            objectName: "connectionNoticeText"
            anchors.verticalCenter: parent.verticalCenter
            text: ConnectionStatus.notice
            pixelSize: 13
            weight: 600
            color: PelqTheme.tone(ConnectionStatus.tone)
        }
        PelqButton {
            objectName: "releaseKillSwitchButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: DashboardView.blocked
            flat: true
            text: "Отключить"
            onClicked: DashboardView.disconnect()
            Accessible.ignored: !visible
        }
    }

    InlineStats {
        id: stats
        objectName: "inlineStats"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.bottomMargin: 28
        metrics: DashboardView.metrics
    }
}
