import QtQuick
import Pelq

// Marks a server that bypasses restrictions.
Rectangle {
    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 6
    radius: 6
    color: PelqTheme.withAlpha(PelqTheme.accent, 0.14)
    border.width: 1
    border.color: PelqTheme.withAlpha(PelqTheme.accent, 0.35)

    PelqText {
        id: label
        anchors.centerIn: parent
        text: "ОБХОД"
        pixelSize: 10
        weight: 800
        spacing: 0.6
        color: PelqTheme.accentLight
    }
}
