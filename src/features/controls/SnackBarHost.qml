import QtQuick
import Pelq

// Shows Snackbar messages one at a time, floating at the bottom centre of its parent,
// each for its duration; messages asked for meanwhile wait their turn.
Item {
    id: root

    property var queue: []
    property string current: ""
    readonly property bool showing: current.length > 0
    property int _duration: PelqTheme.snackDuration

    anchors.fill: parent

    function enqueue(message: string, durationMs: int): void {
        root.queue = root.queue.concat([{ message: message, duration: durationMs }]);
        if (!root.showing)
            root._next();
    }
    function _next(): void {
        if (root.queue.length === 0) {
            root.current = "";
            return;
        }
        const item = root.queue[0];
        root.queue = root.queue.slice(1);
        root._duration = item.duration;
        root.current = item.message;
        timer.restart();
    }

    Connections {
        target: Snackbar
        function onRequested(message: string, durationMs: int): void { root.enqueue(message, durationMs); }
    }
    Timer {
        id: timer
        interval: root._duration
        onTriggered: root._next()
    }

    Rectangle {
        objectName: "snackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, label.implicitWidth + 36)
        height: label.implicitHeight + 26
        visible: opacity > 0
        opacity: root.showing ? 1 : 0
        radius: PelqTheme.snackRadius
        color: PelqTheme.raisedHover
        border.width: 1
        border.color: PelqTheme.hairline

        Behavior on opacity { NumberAnimation { duration: 150 } }

        PelqText {
            id: label
            objectName: "snackBarText"
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            verticalAlignment: Text.AlignVCenter
            text: root.current
            pixelSize: PelqTheme.snackTextSize
            color: PelqTheme.text
            wrapMode: Text.Wrap
        }
    }
}
