import QtQuick
import Pelq

// The star of a server card.
Item {
    id: root

    property bool favorite: false

    signal pressed()

    implicitWidth: 32
    implicitHeight: 32

    MaterialIcon {
        anchors.centerIn: parent
        name: root.favorite ? "star" : "star_outline"
        size: 19
        color: root.favorite ? PelqTheme.accent : PelqTheme.textMuted
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.pressed()
    }
}
