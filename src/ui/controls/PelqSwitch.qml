import QtQuick
import QtQuick.Controls
import Pelq

// Switch of the theme: accent track with a white thumb when on, no outline, no ripple.
Switch {
    id: root

    readonly property color trackColor: checked ? PelqTheme.accent : PelqTheme.raisedHover
    readonly property color thumbColor: checked ? "#FFFFFFFF" : PelqTheme.switchThumbOff

    indicator: Rectangle {
        implicitWidth: 40
        implicitHeight: 22
        x: root.mirrored ? root.width - width - root.rightPadding : root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: height / 2
        color: root.trackColor

        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 3
            x: root.checked ? parent.width - width - 3 : 3
            color: root.thumbColor
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: PelqText {
        leftPadding: root.text.length > 0 ? root.indicator.width + root.spacing : 0
        verticalAlignment: Text.AlignVCenter
        textStyle: PelqTheme.bodyLarge
        text: root.text
        Accessible.ignored: true
    }
}
