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
    activeFocusOnTab: true

    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: root.tapped()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.tapped();
            event.accepted = true;
        }
    }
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
            Accessible.ignored: true
            text: root.label
            pixelSize: 13.5
            weight: root.selected ? 600 : 400
            color: root.foreground
        }
    }
    FocusRing {
        cornerRadius: root.radius
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.tapped()
    }
}
