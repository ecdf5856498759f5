import QtQuick
import QtQuick.Controls
import Pelq

// Filled button (radius 12) or, with `flat`, the text button (radius 11, label 13.5/600);
// pressing shows no ripple.
Button {
    id: root

    readonly property color foreground: !enabled ? PelqTheme.withAlpha(PelqTheme.text, 0.38)
                                                 : flat ? PelqTheme.text : PelqTheme.scheme.onPrimary

    font: PelqTheme.fontOf(flat ? PelqTheme.textButtonLabelSize : 14, Font.DemiBold)
    leftPadding: 18
    rightPadding: 18
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Qt's own accessible press does not reach onClicked: a screen reader's press is a click.
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: PelqText {
        text: root.text
        font: root.font
        color: root.foreground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: root.flat ? PelqTheme.textButtonRadius : PelqTheme.filledButtonRadius
        color: root.flat ? (root.hovered ? PelqTheme.hoverWash : "transparent")
                         : !root.enabled ? PelqTheme.withAlpha(PelqTheme.text, 0.12)
                         : root.hovered ? Qt.lighter(PelqTheme.scheme.primary, 1.08) : PelqTheme.scheme.primary
        FocusRing {
            shown: root.visualFocus
            cornerRadius: parent.radius
        }
    }
}
