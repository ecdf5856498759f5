import QtQuick
import Pelq

// One caption button of the title bar; no animation, as window chrome should feel instant.
Rectangle {
    id: root

    property string icon
    // What a screen reader says for the icon.
    property string description
    property real iconSize: 14
    property bool danger: false
    readonly property bool hovered: hover.hovered

    signal activated()

    implicitWidth: 46
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: description
    Accessible.onPressAction: root.activated()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.activated();
            event.accepted = true;
        }
    }
    color: !hovered ? "transparent" : danger ? PelqTheme.withAlpha(PelqTheme.danger, 0.85) : PelqTheme.hoverWash

    MaterialIcon {
        anchors.centerIn: parent
        name: root.icon
        size: root.iconSize
        color: root.danger && root.hovered ? "#FFFFFFFF" : PelqTheme.textSecondary
    }
    FocusRing {
        anchors.margins: PelqTheme.focusRingGap
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.activated()
    }
}
