import QtQuick
import QtQuick.Controls
import Pelq

// Scrollbar of the theme: a 5 wide rounded thumb, no track.
ScrollBar {
    id: root

    padding: 2
    contentItem: Rectangle {
        implicitWidth: PelqTheme.scrollbarThickness
        implicitHeight: PelqTheme.scrollbarThickness
        radius: Math.min(PelqTheme.scrollbarRadius, width / 2, height / 2)
        color: PelqTheme.scrollThumb
        opacity: root.policy === ScrollBar.AlwaysOn || root.size < 1.0 ? 1 : 0
    }
    background: null
}
