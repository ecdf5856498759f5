import QtQuick
import Qt5Compat.GraphicalEffects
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

    // The panel's rectangle in the backdrop's coordinates. mapFromItem() does not follow
    // moves by itself, so the geometry it depends on is named here.
    readonly property rect backdropRect: {
        const deps = [root.x, root.y, root.width, root.height, root.parent ? root.parent.x + root.parent.y : 0,
                      root.backdrop ? root.backdrop.width + root.backdrop.height : 0];
        return root.backdrop && deps.length ? root.backdrop.mapFromItem(root, 0, 0, root.width, root.height)
                                            : Qt.rect(0, 0, 0, 0);
    }

    // Qt5Compat blurs at most radius 16: sample the backdrop at a quarter of the size
    // and blur there with sigma 4.5, which is sigma 18 once scaled back.
    readonly property int _downscale: 4

    Item {
        id: blurLayer
        anchors.fill: parent
        visible: false

        ShaderEffectSource {
            id: backdropSource
            visible: false
            sourceItem: root.backdrop
            sourceRect: root.backdropRect
            textureSize: Qt.size(Math.max(1, Math.ceil(root.width / root._downscale)),
                                 Math.max(1, Math.ceil(root.height / root._downscale)))
            smooth: true
        }
        GaussianBlur {
            width: Math.ceil(root.width / root._downscale)
            height: Math.ceil(root.height / root._downscale)
            transformOrigin: Item.TopLeft
            scale: root._downscale
            source: backdropSource
            deviation: 18 / root._downscale
            radius: 12
            samples: 25
        }
    }
    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }
    OpacityMask {
        objectName: "glassBlur"
        anchors.fill: parent
        visible: root.backdrop !== null && root.width > 0 && root.height > 0
        source: blurLayer
        maskSource: mask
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
