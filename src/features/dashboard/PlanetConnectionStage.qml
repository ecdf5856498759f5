import QtQuick
import QtQuick.Shapes
import Pelq

// The planet with the orb above it and the chosen server's card, over a soft violet light;
// everything outside the stage's box is cut off.
Item {
    id: root

    signal toggle()

    // The orb and the light share this point: centred, 0.22 of the half-height above the middle.
    readonly property real focusY: height / 2 - 0.22 * height / 2
    // Where the chosen server's card begins: a line about the connection sits above it.
    readonly property real focusCardTop: focusCard.y

    clip: true

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: root.width / 2; centerY: root.focusY
                centerRadius: 0.92 * Math.min(root.width, root.height)
                focalX: centerX; focalY: centerY
                GradientStop { position: 0.0; color: PelqTheme.withAlpha(PelqTheme.accent, 0.08) }
                GradientStop { position: 0.54; color: PelqTheme.withAlpha(PelqTheme.background, 0.22) }
                GradientStop { position: 1.0; color: PelqTheme.background }
            }
            startX: 0; startY: 0
            PathLine { x: root.width; y: 0 }
            PathLine { x: root.width; y: root.height }
            PathLine { x: 0; y: root.height }
            PathLine { x: 0; y: 0 }
        }
    }

    // The planet's picture is 320 px wider than the stage and reaches 24 px below it; the
    // item covers only what the stage shows, so nothing cut off is painted or kept.
    PlanetGlobe {
        objectName: "planetGlobe"
        readonly property real pictureHeight: Math.max(420, Math.min(720, 0.82 * root.height))
        width: root.width
        height: pictureHeight - 24
        y: root.height - height
        canvas: Qt.rect(-160, 0, root.width + 320, pictureHeight)
        servers: DashboardView.servers
        chosenServer: DashboardView.chosenServer
        connectionState: DashboardView.state
        labelFamily: PelqTheme.fontFamily
    }

    ConnectOrb {
        objectName: "connectOrb"
        size: 248
        x: (root.width - size) / 2
        y: root.focusY - size / 2
        connectionState: DashboardView.state
        label: DashboardView.orbLabel
        icon: DashboardView.orbIcon
        tone: DashboardView.orbTone
        active: DashboardView.active
        onTapped: root.toggle()
    }

    LocationFocusCard {
        id: focusCard
        objectName: "focusBand"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 112
        hasServer: DashboardView.hasServer
        title: DashboardView.cardTitle
        subtitle: DashboardView.cardSubtitle
        flagCode: DashboardView.cardFlagCode
        active: DashboardView.active
    }
}
