import QtQuick
import Pelq

// The chosen server at the bottom of the stage: a pill at most 440 wide, as narrow as its
// content, with the round flag (or a globe) and the server's name and location.
Item {
    id: root

    property bool hasServer: false
    property string title
    property string subtitle
    // Upper case; empty for the globe icon.
    property string flagCode
    property bool active: false
    readonly property color accent: active ? PelqTheme.success : PelqTheme.accent

    implicitHeight: pill.height

    Rectangle {
        id: pill
        objectName: "focusCard"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(440, root.width, content.implicitWidth + 8 + 22)
        height: 60
        radius: height / 2
        color: PelqTheme.withAlpha(PelqTheme.panel, 0.78)
        border.width: 1
        border.color: PelqTheme.hairline

        Row {
            id: content
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Rectangle {
                objectName: "focusFlagCircle"
                width: 44
                height: 44
                radius: 22
                color: PelqTheme.withAlpha(root.accent, 0.12)
                border.width: 1
                border.color: PelqTheme.withAlpha(root.accent, 0.35)
                FlagImage {
                    id: flag
                    objectName: "focusFlag"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    circle: true
                    code: root.flagCode
                    visible: root.flagCode.length > 0
                }
                MaterialIcon {
                    objectName: "focusGlobe"
                    anchors.centerIn: parent
                    visible: !flag.visible || !flag.available
                    name: "public"
                    size: 20
                    color: root.accent
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                // The pill's room for text: its widest less the flag, gaps and padding.
                readonly property real room: Math.min(440, root.width) - 8 - 44 - 12 - 22
                PelqText {
                    objectName: "focusTitle"
                    width: Math.min(implicitWidth, parent.room)
                    text: root.title
                    pixelSize: 14.5
                    weight: 600
                    spacing: -0.1
                    color: PelqTheme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                PelqText {
                    objectName: "focusSubtitle"
                    width: Math.min(implicitWidth, parent.room)
                    text: root.subtitle
                    pixelSize: 12.5
                    weight: Font.Normal
                    color: PelqTheme.textSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
    }
}
