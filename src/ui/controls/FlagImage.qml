import QtQuick
import Pelq

// The flag of a country code with rounded corners (a circle when `circle` is set), drawn
// by the flag image provider with its corners already cut.
// `available` is false when there is no image for the code; the caller draws a fallback.
Item {
    id: root

    property string code
    property bool circle: false
    property real radius: 3
    readonly property url source: UiAssets.flagSource(code, circle,
                                                      circle ? 0.5 : radius / Math.max(1, Math.min(width, height)))
    readonly property bool available: String(source).length > 0 && image.status !== Image.Error

    implicitWidth: circle ? 32 : 28
    implicitHeight: circle ? 32 : 20

    Image {
        id: image
        anchors.fill: parent
        source: root.source
        // Sharp on screens of twice the density.
        sourceSize.width: Math.ceil(root.width * 2)
        sourceSize.height: Math.ceil(root.height * 2)
        smooth: true
        asynchronous: false
    }
}
