import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelq

// One setting as a row: its label and a switch at the end. A click anywhere on the row (or
// Space) asks for the other value; the switch shows `value` only, so a refused change puts
// it back by itself.
AbstractButton {
    id: root

    property string label
    property bool value

    signal changeRequested(bool newValue)

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: value
    // The row shows `value` only, so the accessible actions ask for the change as a click does.
    Accessible.onPressAction: changeRequested(!value)
    Accessible.onToggleAction: changeRequested(!value)
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: 44
    leftPadding: 12
    rightPadding: 12

    onClicked: changeRequested(!value)

    background: Rectangle {
        radius: 12
        color: root.hovered ? PelqTheme.hoverWash : "transparent"
        FocusRing {
            shown: root.visualFocus
            cornerRadius: parent.radius
        }
    }
    contentItem: RowLayout {
        spacing: 12

        PelqText {
            Layout.fillWidth: true
            textStyle: PelqTheme.bodyLarge
            text: root.label
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        PelqSwitch {
            objectName: root.objectName + ":switch"
            // Without a text the switch's own width leaves out its track.
            Layout.preferredWidth: indicator.implicitWidth
            Layout.preferredHeight: indicator.implicitHeight
            // Only shows the value; the row takes every click.
            enabled: false
            checkable: false
            checked: root.value
            padding: 0
            Accessible.ignored: true
        }
    }
}
