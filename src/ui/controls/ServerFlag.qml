import QtQuick
import Pelq

// The flag box of a server card: the 28 by 20 flag of a two-letter code, otherwise a globe.
Rectangle {
    id: root

    property string countryCode
    property bool selected: false
    readonly property bool showsFlag: flag.available

    implicitWidth: 44
    implicitHeight: 44
    radius: 11
    color: selected ? PelqTheme.withAlpha(PelqTheme.accent, 0.14) : PelqTheme.raisedHover
    border.width: 1
    border.color: selected ? PelqTheme.withAlpha(PelqTheme.accent, 0.35) : PelqTheme.hairline

    FlagImage {
        id: flag
        anchors.centerIn: parent
        width: 28
        height: 20
        radius: 3
        // Upper or lower case alike; anything but two letters (or "xx") has no image.
        code: root.countryCode
    }
    MaterialIcon {
        objectName: "globe"
        anchors.centerIn: parent
        visible: !flag.available
        name: "public"
        size: 20
        color: root.selected ? PelqTheme.accentLight : PelqTheme.textMuted
    }
}
