import QtQuick
import Pelq

// A glass panel: a faint vertical gradient inside a rounded rectangle with a hairline border.
// Children go inside, inset by `inset`.
Item {
    id: root

    property bool emphasized: false
    property real radius: PelqTheme.glassRadius
    property real inset: 20
    default property alias content: contentHolder.data

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        border.width: 1
        border.color: PelqTheme.hairline
        gradient: Gradient {
            GradientStop { position: 0.0; color: root.emphasized ? "#14FFFFFF" : "#0DFFFFFF" }
            GradientStop { position: 1.0; color: root.emphasized ? "#0AFFFFFF" : "#07FFFFFF" }
        }
    }

    Item {
        id: contentHolder
        anchors.fill: parent
        anchors.margins: root.inset
    }
}
