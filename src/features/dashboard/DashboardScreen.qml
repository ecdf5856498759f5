import QtQuick
import Pelq

// "/": the planet stage with the connect orb, the header with the server count and the strip
// of live figures. A tap on the orb toggles the connection for the state on screen; while
// this screen is shown, connection errors and the toggle's notices appear as snack bars.
Item {
    id: root

    Component.onCompleted: DashboardView.shown = true
    Component.onDestruction: DashboardView.shown = false

    Connections {
        target: DashboardView
        function onErrorShown(text: string): void { Snackbar.show(text, 0); }
    }
    Connections {
        target: ConnectionController
        function onNoticeRequested(text: string): void { Snackbar.show(text, 0); }
    }

    PlanetConnectionStage {
        objectName: "planetStage"
        anchors.fill: parent
        // The state as last drawn, which is what the user tapped.
        onToggle: ConnectionController.toggle(DashboardView.state)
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
