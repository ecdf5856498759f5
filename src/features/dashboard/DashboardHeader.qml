import QtQuick
import QtQuick.Layouts
import Pelq

// Title, sub-title and the pill with the number of servers in the list.
RowLayout {
    id: root

    property string locationsText

    spacing: 16

    Column {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 6
        PelqText {
            objectName: "pageTitle"
            textStyle: PelqTheme.displaySmall
            text: "Dashboard"
        }
        PelqText {
            textStyle: PelqTheme.bodyMedium
            text: "Безопасное соединение и обзор сети"
        }
    }

    Rectangle {
        objectName: "locationsPill"
        Layout.alignment: Qt.AlignTop
        implicitWidth: pillRow.implicitWidth + 24
        implicitHeight: 32
        radius: height / 2
        color: PelqTheme.raised
        border.width: 1
        border.color: PelqTheme.hairline
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: PelqTheme.accent
            }
            PelqText {
                objectName: "locationsText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.locationsText
                pixelSize: 12.5
                weight: 600
                spacing: 0.1
                color: PelqTheme.text
            }
        }
    }
}
