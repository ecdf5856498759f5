import QtQuick
import Pelq

// The floating message of the notice queue, at the bottom centre of its parent, each for the
// theme's duration; messages that came meanwhile follow one after another.
Item {
    id: root

    readonly property string current: Notices.current
    readonly property bool showing: current.length > 0
    property int duration: PelqTheme.snackDuration

    anchors.fill: parent

    onCurrentChanged: if (showing) timer.restart()

    Timer {
        id: timer
        interval: root.duration
        running: root.showing
        onTriggered: Notices.next()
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

        // An alert, so screen readers speak the message as it appears.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.current
        Accessible.ignored: !root.showing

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
            Accessible.ignored: true
        }
    }
}
