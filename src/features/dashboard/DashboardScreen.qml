import QtQuick
import Pelq

// "/": the planet stage with the connect orb, the header with the server count and the strip
// of live figures. A tap on the orb toggles the connection for the state on screen; while
// this screen is shown, connection errors appear as snack bars.
Item {
    id: root

    Component.onCompleted: DashboardView.shown = true
    Component.onDestruction: DashboardView.shown = false

    PlanetConnectionStage {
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

    InlineStats {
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
