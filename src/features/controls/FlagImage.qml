import QtQuick
import Qt5Compat.GraphicalEffects
import Pelq

// The flag of a country code with rounded corners (a circle when `circle` is set).
// `available` is false when there is no image for the code; the caller draws a fallback.
Item {
    id: root

    property string code
    property bool circle: false
    property real radius: 3
    readonly property url source: UiAssets.flagSource(code, circle)
    readonly property bool available: source.toString().length > 0 && image.status !== Image.Error

    implicitWidth: circle ? 32 : 28
    implicitHeight: circle ? 32 : 20

    Image {
        id: image
        anchors.fill: parent
        visible: false
        source: root.source
        sourceSize: Qt.size(Math.ceil(root.width * 2), Math.ceil(root.height * 2))
        fillMode: Image.PreserveAspectCrop
        smooth: true
        asynchronous: false
    }
    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.circle ? Math.min(width, height) / 2 : root.radius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        visible: root.available
        source: image
        maskSource: mask
    }
}
