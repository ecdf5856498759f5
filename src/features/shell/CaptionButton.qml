import QtQuick
import Pelq

// One caption button of the title bar; no animation, as window chrome should feel instant.
Rectangle {
    id: root

    property string icon
    property real iconSize: 14
    property bool danger: false
    readonly property bool hovered: hover.hovered

    signal activated()

    implicitWidth: 46
    color: !hovered ? "transparent" : danger ? PelqTheme.withAlpha(PelqTheme.danger, 0.85) : PelqTheme.hoverWash

    MaterialIcon {
        anchors.centerIn: parent
        name: root.icon
        size: root.iconSize
        color: root.danger && root.hovered ? "#FFFFFFFF" : PelqTheme.textSecondary
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.activated()
    }
}
