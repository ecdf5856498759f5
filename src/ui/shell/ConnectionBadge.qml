import QtQuick
import Pelq

// The connection state at the bottom of the side navigation. Label and tone come from
// ConnectionStatus, the colour of the tone from the theme.
Rectangle {
    id: root

    // A badge state name: "disconnected", "connecting", "connected", "proxyNotSet",
    // "reconnecting", "error", "blocked".
    property string connectionState: "disconnected"
    // What the label cannot say (the address to set by hand, why traffic is blocked).
    property string notice
    readonly property string label: ConnectionStatus.labelFor(connectionState)
    readonly property color stateColor: PelqTheme.tone(ConnectionStatus.toneFor(connectionState))

    implicitHeight: 36

    // Read as one text: the connection's state.
    Accessible.role: Accessible.StaticText
    Accessible.name: "Состояние подключения: " + label + (notice ? ". " + notice : "")
    radius: 10
    color: PelqTheme.withAlpha(stateColor, 0.1)
    border.width: 1
    border.color: PelqTheme.withAlpha(stateColor, 0.28)

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: root.stateColor
        }
        PelqText {
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            text: root.label
            pixelSize: 12
            weight: 700
            color: root.stateColor
        }
    }
}
