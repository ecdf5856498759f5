import QtQuick
import Pelq

// The keyboard focus ring: drawn around its parent while `shown`, just outside its edge, with
// the parent's corner radius. Pointer taps do not move the focus, so only keyboard users see it.
Rectangle {
    property bool shown: parent ? parent.activeFocus : false
    property real cornerRadius: 0

    anchors.fill: parent
    anchors.margins: -(PelqTheme.focusRingGap + PelqTheme.focusRingWidth)
    radius: cornerRadius > 0 ? cornerRadius + PelqTheme.focusRingGap + PelqTheme.focusRingWidth : 0
    color: "transparent"
    border.width: PelqTheme.focusRingWidth
    border.color: PelqTheme.focusRing
    visible: shown
    Accessible.ignored: true
}
