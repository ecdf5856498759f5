import QtQuick
import Pelq

// A protocol name on a server card ("VLESS", "Reality", ...).
Rectangle {
    id: root

    property string text

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 6
    radius: 6
    color: PelqTheme.withAlpha(PelqTheme.accent, 0.1)
    border.width: 1
    border.color: PelqTheme.withAlpha(PelqTheme.accent, 0.22)

    PelqText {
        id: label
        anchors.centerIn: parent
        text: root.text
        pixelSize: 10.5
        weight: 600
        spacing: 0.2
        color: PelqTheme.accentLight
    }
}
