import QtQuick
import Pelq

// One entry of the side navigation.
Rectangle {
    id: root

    property string label
    property string icon
    property bool selected: false
    readonly property bool hovered: hover.hovered
    readonly property color foreground: selected || hovered ? PelqTheme.text : PelqTheme.textSecondary

    signal tapped()

    implicitHeight: 40
    radius: 9
    color: selected ? PelqTheme.withAlpha(PelqTheme.accent, 0.14) : hovered ? PelqTheme.hoverWash : "transparent"

    Behavior on color {
        ColorAnimation { duration: PelqTheme.navAnimationMs; easing.type: Easing.OutCubic }
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 17
            color: root.foreground
        }
        PelqText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            pixelSize: 13.5
            weight: root.selected ? 600 : 400
            color: root.foreground
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.tapped()
    }
}
