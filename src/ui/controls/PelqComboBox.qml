pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelq

// Dropdown of the theme: raised fill, radius 12, hairline border, no ripple.
ComboBox {
    id: root

    font: PelqTheme.fontOf(14, Font.Normal)
    Accessible.role: Accessible.ComboBox
    Accessible.description: displayText

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 44
        radius: PelqTheme.menuRadius
        color: PelqTheme.raised
        border.width: root.activeFocus ? PelqTheme.inputFocusedBorder : 1
        border.color: root.activeFocus ? PelqTheme.accent : PelqTheme.hairline
        FocusRing {
            shown: root.visualFocus
            cornerRadius: parent.radius
        }
    }
    contentItem: PelqText {
        leftPadding: 14
        rightPadding: root.indicator.width + 8
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textStyle: PelqTheme.bodyLarge
        pixelSize: 14
        text: root.displayText
        Accessible.ignored: true
    }
    indicator: MaterialIcon {
        x: root.width - width - 12
        y: (root.height - height) / 2
        name: "expand_more"
        size: 18
    }
    delegate: ItemDelegate {
        id: option
        required property int index
        required property var modelData
        width: root.width - 8
        x: 4
        highlighted: root.highlightedIndex === index
        contentItem: PelqText {
            textStyle: PelqTheme.bodyLarge
            pixelSize: 14
            color: option.highlighted ? PelqTheme.text : PelqTheme.textSecondary
            text: root.textRole ? option.modelData[root.textRole] : option.modelData
        }
        background: Rectangle {
            radius: 8
            color: option.highlighted ? PelqTheme.hoverWash : "transparent"
        }
    }
    popup.background: Rectangle {
        radius: PelqTheme.menuRadius
        color: PelqTheme.raised
        border.width: 1
        border.color: PelqTheme.hairline
    }
}
