import QtQuick
import Pelq

// A server's latency: a spinner while unmeasured, otherwise "N ms" coloured by speed.
Item {
    id: root

    // Milliseconds, or null/undefined while not measured.
    property var latencyMs: null
    readonly property bool measured: typeof latencyMs === "number" && isFinite(latencyMs)
    readonly property color latencyColor: PelqTheme.tone(Format.latencyTone(latencyMs))

    Accessible.role: Accessible.StaticText
    Accessible.name: Format.latencyLabel(latencyMs)
    Accessible.ignored: !visible

    implicitWidth: measured ? label.implicitWidth : 14
    implicitHeight: measured ? label.implicitHeight : 14

    Spinner {
        objectName: "latencySpinner"
        anchors.centerIn: parent
        visible: !root.measured
        width: 14
        height: 14
        strokeWidth: 1.5
        color: PelqTheme.textMuted
    }
    PelqText {
        id: label
        objectName: "latencyText"
        anchors.centerIn: parent
        visible: root.measured
        text: root.measured ? Format.latencyLabel(root.latencyMs) : ""
        pixelSize: 13
        weight: 600
        tabular: true
        color: root.latencyColor
        Accessible.ignored: true
    }
}
