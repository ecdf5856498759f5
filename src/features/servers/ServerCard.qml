import QtQuick
import QtQuick.Layouts
import Pelq

// One server as a card: flag, name with its tags, location, latency and load, the star.
// A plain rectangle (no blur), so thousands of rows scroll smoothly.
Rectangle {
    id: root

    property string serverId
    property string name
    property string countryCode
    property string protocol
    property string displayLocation
    property bool isBypass: false
    property bool isFavorite: false
    property var latencyMs: null
    property bool unreachable: false
    // Set when the core cannot run this server: shown in place of the latency.
    property string unsupportedReason
    property string loadLabel
    property string loadTone: "textSecondary"
    property bool selected: false
    // The card the keyboard is on: drawn with a ring, outside the three decorations.
    property bool keyboardCurrent: false
    // False while the list keeps the card aside for reuse: it then shows nothing to anyone.
    property bool exposed: true
    readonly property bool hovered: hover.hovered

    signal tapped()
    signal favoriteToggled()

    implicitHeight: 72
    radius: 14
    border.width: selected ? 1.4 : 1.0
    border.color: selected ? PelqTheme.withAlpha(PelqTheme.accent, 0.55)
                           : hovered ? "#22FFFFFF" : PelqTheme.hairline
    color: selected ? PelqTheme.withAlpha(PelqTheme.accent, 0.08)
                    : hovered ? PelqTheme.raised : PelqTheme.panel

    Behavior on color {
        ColorAnimation { duration: 180; easing.type: Easing.OutCubic }
    }
    Behavior on border.color {
        ColorAnimation { duration: 180; easing.type: Easing.OutCubic }
    }
    Behavior on border.width {
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    // One item for a screen reader: the card's texts are read as its name and description.
    Accessible.role: Accessible.Button
    Accessible.name: name + ", " + displayLocation
    Accessible.description: protocol + (isBypass ? ", Bypass" : "") + ", " + Format.latencyLabel(latencyMs)
                            + (loadLabel.length > 0 ? ", " + loadLabel : "")
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.ignored: !exposed || !visible
    Accessible.onPressAction: root.tapped()

    Rectangle {
        objectName: "keyboardRing"
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 2
        border.color: PelqTheme.withAlpha(PelqTheme.accentLight, 0.7)
        visible: root.keyboardCurrent
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        // Both handlers see a press on the star; only the star's own counts there.
        onTapped: eventPoint => {
            const p = star.mapFromItem(root, eventPoint.position);
            if (!star.contains(p))
                root.tapped();
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        spacing: 14

        ServerFlag {
            objectName: "cardFlag"
            countryCode: root.countryCode
            selected: root.selected
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                PelqText {
                    objectName: "cardName"
                    Accessible.ignored: true
                    // Shrinks first: the tags keep their width. A pixel more than the text
                    // needs, or fractional advances elide a name that fits.
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: Math.ceil(implicitWidth) + 1
                    Layout.maximumWidth: Math.ceil(implicitWidth) + 1
                    textStyle: PelqTheme.titleMedium
                    text: root.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                BypassTag {
                    objectName: "cardBypassTag"
                    visible: root.isBypass
                }
                ProtocolTag {
                    text: root.protocol
                }
                Item { Layout.fillWidth: true }
            }
            PelqText {
                objectName: "cardLocation"
                    Accessible.ignored: true
                Layout.fillWidth: true
                textStyle: PelqTheme.bodyMedium
                text: root.displayLocation
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            spacing: 5

            LatencyLabel {
                objectName: "cardLatency"
                Accessible.ignored: true
                Layout.alignment: Qt.AlignRight
                latencyMs: root.latencyMs
                unreachable: root.unreachable
                unsupported: root.unsupportedReason.length > 0
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 6
                Rectangle {
                    objectName: "loadDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: PelqTheme.tone(root.loadTone)
                }
                PelqText {
                    objectName: "loadText"
                    Accessible.ignored: true
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    text: root.loadLabel
                    pixelSize: 11.5
                    weight: root.isBypass ? 700 : 400
                    color: root.isBypass ? PelqTheme.accentLight : PelqTheme.textSecondary
                }
            }
        }

        FavoriteButton {
            id: star
            objectName: "favoriteButton"
            favorite: root.isFavorite
            inTabChain: false
            onPressed: root.favoriteToggled()
            Accessible.name: "Избранное: " + root.name
            Accessible.ignored: !root.exposed || !visible
        }
    }
}
