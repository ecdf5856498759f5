import QtQuick
import Pelq

// A Material rounded icon by its ligature name. Without the icon font it draws a plain
// rounded box of the same size, never the name as text.
Item {
    id: root

    property string name
    property real size: PelqTheme.iconSize
    property color color: PelqTheme.iconColor

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        visible: UiAssets.iconsAvailable
        text: root.name
        color: root.color
        font.family: PelqTheme.iconFontFamily
        font.pixelSize: Math.round(root.size)
        renderType: Text.QtRendering
    }
    Rectangle {
        anchors.centerIn: parent
        visible: !UiAssets.iconsAvailable
        width: root.size * 0.7
        height: width
        radius: width * 0.25
        color: "transparent"
        border.width: 1.5
        border.color: root.color
    }
}
