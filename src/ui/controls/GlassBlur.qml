import QtQuick
import Qt5Compat.GraphicalEffects

// The frosted part of a GlassPanel: what the panel's backdrop draws behind it, blurred
// (Gaussian, sigma 18) inside its rounded rectangle. Loaded by the panel only where it is
// needed, so the effects module stays out of screens without it.
Item {
    id: root

    required property Item panel

    // The panel's rectangle in the backdrop's coordinates. mapFromItem() does not follow
    // moves by itself, so the geometry it depends on is named here.
    readonly property rect backdropRect: {
        const p = root.panel;
        const deps = [p.x, p.y, p.width, p.height, p.parent ? p.parent.x + p.parent.y : 0,
                      p.backdrop ? p.backdrop.width + p.backdrop.height : 0];
        return p.backdrop && deps.length ? p.backdrop.mapFromItem(p, 0, 0, p.width, p.height) : Qt.rect(0, 0, 0, 0);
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
            sourceItem: root.panel.backdrop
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
        radius: root.panel.radius
        visible: false
    }
    OpacityMask {
        objectName: "glassBlur"
        anchors.fill: parent
        source: blurLayer
        maskSource: mask
    }
}
