import QtQuick
import QtQuick.Layouts
import Pelq

// One contact: icon box, title with handle, description and the north-east arrow. Hover
// changes the box colours linearly over 160 ms; a tap anywhere opens the link.
Rectangle {
    id: root

    property string title
    property string handle
    property string description
    property string icon
    readonly property bool hovered: mouse.containsMouse

    signal activated()

    Accessible.role: Accessible.Link
    Accessible.name: title + " " + handle
    Accessible.description: description
    Accessible.onPressAction: root.activated()
    activeFocusOnTab: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.activated();
            event.accepted = true;
        }
    }

    implicitHeight: row.implicitHeight + 28
    radius: 14
    color: hovered ? PelqTheme.raised : PelqTheme.panel
    border.width: 1
    border.color: hovered ? "#22FFFFFF" : PelqTheme.hairline

    Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.Linear } }
    Behavior on border.color { ColorAnimation { duration: 160; easing.type: Easing.Linear } }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 18
        spacing: 14

        Rectangle {
            implicitWidth: 38
            implicitHeight: 38
            radius: 10
            color: PelqTheme.withAlpha(PelqTheme.accent, 0.1)
            border.width: 1
            border.color: PelqTheme.withAlpha(PelqTheme.accent, 0.25)
            MaterialIcon { anchors.centerIn: parent; name: root.icon; size: 18; color: PelqTheme.accentLight }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Row {
                spacing: 8
                PelqText { text: root.title; pixelSize: 14; weight: Font.DemiBold; color: PelqTheme.text; Accessible.ignored: true }
                PelqText { text: root.handle; pixelSize: 13; weight: Font.DemiBold; color: PelqTheme.accentLight; Accessible.ignored: true }
            }
            PelqText {
                Layout.fillWidth: true
                textStyle: PelqTheme.bodyMedium
                text: root.description
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
        MaterialIcon { name: "north_east"; size: 16; color: PelqTheme.textMuted }
    }

    FocusRing {
        cornerRadius: root.radius
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated()
    }
}
