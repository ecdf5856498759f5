import QtQuick
import QtQuick.Shapes
import Pelq

// The large round connect button: glow, two rings and the core with the state's icon and
// label. It grows a little under the pointer and pulses while a connection is active; the
// pulse follows a clock started with the orb and runs only while it can be seen.
Item {
    id: root

    property string connectionState: "disconnected"
    property string label
    property string icon: "power_settings_new"
    property string tone: "textSecondary"
    property bool active: false
    property real size: 248
    readonly property color ringColor: PelqTheme.tone(tone)
    readonly property bool hovered: mouse.containsMouse
    // 0 to 1 in 2200 ms and back, from the orb's creation.
    property real pulse: 0
    readonly property double createdAt: Date.now()
    readonly property bool windowShown: Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized

    signal tapped()

    implicitWidth: size
    implicitHeight: size

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.tapped()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.tapped();
            event.accepted = true;
        }
    }

    function pulseAt(ms: double): real {
        const phase = (ms % 4400) / 2200;
        return phase <= 1 ? phase : 2 - phase;
    }

    // Only the orb redraws on a pulse step; idle states never scale, so nothing runs then.
    FrameAnimation {
        running: root.active && root.visible && root.windowShown
        onTriggered: root.pulse = root.pulseAt(Date.now() - root.createdAt)
        onRunningChanged: if (running) root.pulse = root.pulseAt(Date.now() - root.createdAt)
    }

    Item {
        id: body
        anchors.fill: parent
        scale: (root.active ? 1 + 0.02 * root.pulse : 1) * (root.hovered ? 1.025 : 1)

        Shape {
            objectName: "orbGlow"
            anchors.fill: parent
            ShapePath {
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: root.size / 2; centerY: root.size / 2; centerRadius: root.size / 2
                    focalX: centerX; focalY: centerY
                    GradientStop { position: 0.0; color: PelqTheme.withAlpha(root.ringColor, root.active ? 0.16 : 0.07) }
                    GradientStop { position: 0.55; color: PelqTheme.withAlpha(root.ringColor, root.active ? 0.16 : 0.07) }
                    GradientStop { position: 1.0; color: PelqTheme.withAlpha(root.ringColor, 0) }
                }
                startX: root.size / 2; startY: 0
                PathArc { x: root.size / 2; y: root.size; radiusX: root.size / 2; radiusY: root.size / 2 }
                PathArc { x: root.size / 2; y: 0; radiusX: root.size / 2; radiusY: root.size / 2 }
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: root.size * 0.92
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: PelqTheme.withAlpha(root.ringColor, 0.18)
        }
        Rectangle {
            anchors.centerIn: parent
            width: root.size * 0.8
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: PelqTheme.withAlpha(root.ringColor, 0.3)
        }
        // The core's glow: its shadow, 18 px soft, drawn as a radial fade out of a circle
        // 6 px inside the core's edge (the shadow's spread of -6).
        Shape {
            id: coreGlow
            readonly property real edge: core.width / 2 - 6
            readonly property real reach: edge + 18
            readonly property color glowColor: PelqTheme.withAlpha(root.ringColor, root.active ? 0.22 : 0.1)
            function at(offset: real): real { return (edge + offset) / reach; }
            anchors.centerIn: parent
            width: 2 * reach
            height: width
            ShapePath {
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: coreGlow.reach; centerY: coreGlow.reach; centerRadius: coreGlow.reach
                    focalX: centerX; focalY: centerY
                    GradientStop { position: coreGlow.at(-18); color: coreGlow.glowColor }
                    GradientStop { position: coreGlow.at(-9); color: PelqTheme.withAlpha(coreGlow.glowColor, 0.85 * coreGlow.glowColor.a) }
                    GradientStop { position: coreGlow.at(0); color: PelqTheme.withAlpha(coreGlow.glowColor, 0.5 * coreGlow.glowColor.a) }
                    GradientStop { position: coreGlow.at(9); color: PelqTheme.withAlpha(coreGlow.glowColor, 0.15 * coreGlow.glowColor.a) }
                    GradientStop { position: 1.0; color: PelqTheme.withAlpha(coreGlow.glowColor, 0) }
                }
                startX: coreGlow.reach; startY: 0
                PathArc { x: coreGlow.reach; y: 2 * coreGlow.reach; radiusX: coreGlow.reach; radiusY: coreGlow.reach }
                PathArc { x: coreGlow.reach; y: 0; radiusX: coreGlow.reach; radiusY: coreGlow.reach }
            }
        }
        Rectangle {
            id: core
            objectName: "orbCore"
            anchors.centerIn: parent
            width: root.size * 0.64
            height: width
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: PelqTheme.raisedHover }
                GradientStop { position: 1.0; color: PelqTheme.raised }
            }
            border.width: 1.2
            border.color: PelqTheme.withAlpha(root.ringColor, root.hovered ? 0.7 : 0.45)

            Column {
                anchors.centerIn: parent
                spacing: root.size * 0.03
                MaterialIcon {
                    objectName: "orbIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: root.icon
                    size: root.size * 0.18
                    color: root.ringColor
                }
                PelqText {
                    objectName: "orbLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: core.width * 0.82
                    horizontalAlignment: Text.AlignHCenter
                    text: root.label
                    pixelSize: root.size * 0.058
                    weight: 700
                    spacing: 1.2
                    color: PelqTheme.text
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: 5
                    // The orb itself carries the label.
                    Accessible.ignored: true
                }
            }
        }
    }

    FocusRing {
        cornerRadius: root.size / 2
    }

    MouseArea {
        id: mouse
        objectName: "orbMouseArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        // The orb is round: its box's corners do not belong to it.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const dx = point.x - root.size / 2;
                const dy = point.y - root.size / 2;
                return dx * dx + dy * dy <= root.size * root.size / 4;
            }
        }
        onClicked: root.tapped()
    }
}
