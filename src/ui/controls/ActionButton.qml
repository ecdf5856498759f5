import QtQuick
import Pelq

// A compact button with an icon and a label. While busy the icon becomes a spinner and
// taps do nothing; hover feedback and the hand cursor stay.
Rectangle {
    id: root

    property string label
    property string icon
    property bool primary: false
    property bool busy: false
    readonly property bool hovered: hover.hovered
    readonly property color foreground: primary ? PelqTheme.text : PelqTheme.textSecondary

    signal clicked()

    function activate(): void {
        if (!root.busy)
            root.clicked();
    }

    implicitWidth: content.implicitWidth + 28
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.activate()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.activate();
            event.accepted = true;
        }
    }
    implicitHeight: 38
    radius: 11
    border.width: 1
    color: primary ? (hovered ? PelqTheme.accent : PelqTheme.withAlpha(PelqTheme.accent, 0.88))
                   : (hovered ? PelqTheme.raisedHover : PelqTheme.raised)
    border.color: primary ? PelqTheme.withAlpha(PelqTheme.accent, 0.5) : PelqTheme.hairline

    Behavior on color {
        ColorAnimation { duration: PelqTheme.actionButtonAnimationMs; easing.type: Easing.Linear }
    }
    Behavior on border.color {
        ColorAnimation { duration: PelqTheme.actionButtonAnimationMs; easing.type: Easing.Linear }
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8

        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            MaterialIcon {
                anchors.centerIn: parent
                visible: !root.busy
                name: root.icon
                size: 16
                color: root.foreground
            }
            Spinner {
                objectName: "busySpinner"
                anchors.centerIn: parent
                visible: root.busy
                width: 15
                height: 15
                strokeWidth: 2
                color: PelqTheme.accent
            }
        }
        PelqText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            pixelSize: 13
            weight: 600
            color: root.foreground
            Accessible.ignored: true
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
        onTapped: root.activate()
    }
}
