pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pelq

// The fixed navigation column: brand, the six sections, the connection badge.
Rectangle {
    id: root

    property string currentPath: "/"

    signal navigate(string path)

    implicitWidth: PelqTheme.sideNavWidth
    color: PelqTheme.panel

    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: PelqTheme.hairline
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 15
        anchors.topMargin: 18
        anchors.bottomMargin: 16
        spacing: 0

        PelqText {
            Layout.leftMargin: 10
            textStyle: PelqTheme.titleMedium
            weight: 700
            spacing: 1.6
            text: "PELQ VPN"
        }
        PelqText {
            Layout.leftMargin: 10
            Layout.topMargin: 3
            text: UiAssets.platformLabel
            pixelSize: 11
            weight: 500
            spacing: 0.4
            color: PelqTheme.textMuted
        }

        Item { Layout.preferredHeight: 26 }

        Repeater {
            model: AppRouter.sections
            delegate: NavItem {
                required property var modelData
                objectName: "nav:" + modelData.name
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                label: modelData.label
                icon: modelData.icon
                // Exact match: "/" selects only the dashboard.
                selected: root.currentPath === modelData.path
                onTapped: root.navigate(modelData.path)
            }
        }

        Item { Layout.fillHeight: true }

        ConnectionBadge {
            objectName: "connectionBadge"
            Layout.fillWidth: true
            connectionState: ConnectionStatus.state
            notice: ConnectionStatus.notice
        }
    }
}
