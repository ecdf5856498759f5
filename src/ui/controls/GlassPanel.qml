import QtQuick
import Pelq

// A frosted panel: whatever `backdrop` draws behind it is blurred (Gaussian, sigma 18)
// inside the rounded rectangle, under a faint vertical gradient and a hairline border.
// The backdrop must not contain the panel itself. Children go inside, inset by `inset`.
Item {
    id: root

    property Item backdrop: null
    property bool emphasized: false
    property real radius: PelqTheme.glassRadius
    property real inset: 20
    default property alias content: contentHolder.data

    // The blur runs on shaders.
    Loader {
        anchors.fill: parent
        active: root.backdrop !== null && root.width > 0 && root.height > 0 && PelqTheme.drawsWithShaders(GraphicsInfo.api)
        Component.onCompleted: setSource(Qt.resolvedUrl("GlassBlur.qml"), { panel: root })
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        border.width: 1
        border.color: PelqTheme.hairline
        gradient: Gradient {
            GradientStop { position: 0.0; color: root.emphasized ? "#14FFFFFF" : "#0DFFFFFF" }
            GradientStop { position: 1.0; color: root.emphasized ? "#0AFFFFFF" : "#07FFFFFF" }
        }
    }

    Item {
        id: contentHolder
        anchors.fill: parent
        anchors.margins: root.inset
    }
}
