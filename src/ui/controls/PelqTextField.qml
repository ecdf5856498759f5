import QtQuick
import QtQuick.Controls
import Pelq

// Filled text input with a floating label: the label sits inside while the field is empty
// and unfocused, and floats above the text (accent-light, smaller) otherwise. The hint
// shows only while the label floats over an empty field.
TextField {
    id: root

    property string label
    property string hint
    readonly property bool floating: activeFocus || text.length > 0

    color: PelqTheme.text
    font: PelqTheme.fontOf(14.5, Font.Normal)
    selectionColor: PelqTheme.withAlpha(PelqTheme.accent, 0.45)
    selectedTextColor: PelqTheme.text
    placeholderText: label.length === 0 || floating ? hint : ""
    placeholderTextColor: PelqTheme.textMuted
    leftPadding: 14
    rightPadding: 14
    topPadding: label.length > 0 ? 24 : 14
    bottomPadding: label.length > 0 ? 8 : 14

    Accessible.role: Accessible.EditableText
    Accessible.name: label.length > 0 ? label : hint
    Accessible.description: hint

    background: Rectangle {
        implicitWidth: 240
        implicitHeight: root.label.length > 0 ? 56 : 46
        radius: PelqTheme.inputRadius
        color: PelqTheme.raised
        border.width: root.activeFocus ? PelqTheme.inputFocusedBorder : 1
        border.color: root.activeFocus ? PelqTheme.accent : PelqTheme.hairline
    }

    PelqText {
        objectName: "floatingLabel"
        x: root.leftPadding
        y: root.floating ? 8 : (root.height - height) / 2
        visible: root.label.length > 0
        text: root.label
        pixelSize: root.floating ? PelqTheme.inputFloatingLabelSize : PelqTheme.inputLabelSize
        color: root.floating ? PelqTheme.accentLight : PelqTheme.textSecondary
        Accessible.ignored: true
    }
}
