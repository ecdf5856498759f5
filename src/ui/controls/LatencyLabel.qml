import QtQuick
import Pelq

// A server's latency: a spinner while unmeasured, "N ms" coloured by speed once measured,
// a plain mark when the server did not answer or the core cannot run it.
Item {
    id: root

    // Milliseconds, or null/undefined while not measured.
    property var latencyMs: null
    property bool unreachable: false
    property bool unsupported: false
    readonly property bool measured: typeof latencyMs === "number" && isFinite(latencyMs)
    readonly property bool settled: measured || unreachable || unsupported
    readonly property color latencyColor: PelqTheme.tone(Format.latencyTone(latencyMs))

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text.length > 0 ? label.text : "Задержка измеряется"
    Accessible.ignored: !visible

    implicitWidth: settled ? label.implicitWidth : 14
    implicitHeight: settled ? label.implicitHeight : 14

    Spinner {
        objectName: "latencySpinner"
        anchors.centerIn: parent
        visible: !root.settled
        width: 14
        height: 14
        strokeWidth: 1.5
        color: PelqTheme.textMuted
    }
    PelqText {
        id: label
        objectName: "latencyText"
        anchors.centerIn: parent
        visible: root.settled
        text: root.unsupported ? "Не поддерживается"
              : root.measured ? Format.latencyLabel(root.latencyMs)
              : root.unreachable ? "Нет ответа" : ""
        pixelSize: root.measured ? 13 : 11.5
        weight: root.measured ? 600 : 400
        tabular: root.measured
        color: root.measured ? root.latencyColor : PelqTheme.textMuted
        Accessible.ignored: true
    }
}
