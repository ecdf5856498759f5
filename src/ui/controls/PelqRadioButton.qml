import QtQuick
import QtQuick.Controls
import Pelq

// Radio button of the theme: accent when selected, text-muted otherwise, no ripple.
RadioButton {
    id: root

    readonly property color fillColor: checked ? PelqTheme.accent : PelqTheme.textMuted

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: root.mirrored ? root.width - width - root.rightPadding : root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: 9
        color: "transparent"
        border.width: 2
        border.color: root.fillColor

        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            visible: root.checked
            color: root.fillColor
        }
    }
    contentItem: PelqText {
        leftPadding: root.indicator.width + root.spacing
        verticalAlignment: Text.AlignVCenter
        textStyle: PelqTheme.bodyLarge
        text: root.text
        Accessible.ignored: true
    }
}
