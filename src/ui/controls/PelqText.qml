import QtQuick
import Pelq

// Text in one of the theme's text styles; size, weight and colour can still be overridden.
Text {
    id: root

    property var textStyle: PelqTheme.bodyMedium
    property real pixelSize: textStyle.size
    property int weight: textStyle.weight
    property real spacing: textStyle.letterSpacing
    property bool tabular: false

    color: textStyle.color
    font: PelqTheme.fontOf(pixelSize, weight, spacing, tabular)
    // Qt adds the extra line height below the text, which would push single-line labels
    // off centre: the style's height applies to wrapping text only.
    lineHeightMode: Text.ProportionalHeight
    lineHeight: textStyle.lineHeight > 0 && wrapMode !== Text.NoWrap ? textStyle.lineHeight : 1.0
    renderType: Text.QtRendering

    // What a screen reader reads: the text as it is now; nothing while it is not shown.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !visible || text.length === 0
}
