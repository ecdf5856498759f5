import QtQuick
import Pelq

// The connection state at the bottom of the side navigation. Label and tone come from
// ConnectionStatus, the colour of the tone from the theme.
Rectangle {
    id: root

    // A connection state name: "disconnected", "connecting", "connected", "reconnecting", "error".
    property string connectionState: "disconnected"
    readonly property string label: ConnectionStatus.labelFor(connectionState)
    readonly property color stateColor: PelqTheme.tone(ConnectionStatus.toneFor(connectionState))

    implicitHeight: 36

    // Read as one text: the connection's state.
    Accessible.role: Accessible.StaticText
    Accessible.name: "Состояние подключения: " + label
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
