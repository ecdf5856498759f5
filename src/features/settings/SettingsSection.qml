import QtQuick
import QtQuick.Layouts
import Pelq

// A settings card: the title in small capitals, then its controls in order.
Rectangle {
    id: root

    property string title
    default property alias content: column.data

    implicitHeight: column.implicitHeight + 40
    radius: 18
    color: PelqTheme.panel
    border.width: 1
    border.color: PelqTheme.hairline

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10

        PelqText {
            objectName: "sectionTitle"
            Layout.bottomMargin: 4
            text: root.title.toUpperCase()
            pixelSize: 11
            weight: 700
            spacing: 1.0
            color: PelqTheme.textMuted
        }
    }
}
