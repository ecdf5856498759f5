import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelq

// The subscription address input shared by the settings screen and the first-run dialog:
// one to three wrapped lines (an address is one long word), an optional floating label, the
// hint naming the allowed host and the error line below. Enter never adds a line: it asks
// the owner to submit.
ColumnLayout {
    id: root

    property alias text: area.text
    property alias cursorPosition: area.cursorPosition
    property string label
    property string hint
    property string errorText
    property string fieldName: "subscriptionUrlField"
    property string errorName: "subscriptionUrlError"
    readonly property bool inputFocused: area.activeFocus
    readonly property bool floating: area.activeFocus || area.text.length > 0

    signal submitted()

    function focusInput(): void {
        area.forceActiveFocus();
        area.cursorPosition = area.text.length;
    }

    spacing: 6

    Rectangle {
        id: box
        Layout.fillWidth: true
        readonly property real topInset: root.label.length > 0 ? 24 : 12
        implicitHeight: topInset + Math.min(Math.max(area.contentHeight, metrics.height), 3 * metrics.height) + 12
        radius: PelqTheme.inputRadius
        color: PelqTheme.raised
        border.width: area.activeFocus ? PelqTheme.inputFocusedBorder : 1
        border.color: root.errorText.length > 0 ? PelqTheme.danger
                      : area.activeFocus ? PelqTheme.accent : PelqTheme.hairline

        FontMetrics {
            id: metrics
            font: area.font
        }

        PelqText {
            objectName: root.fieldName + ":label"
            x: 14
            y: root.floating ? 8 : (box.height - height) / 2
            visible: root.label.length > 0
            text: root.label
            pixelSize: root.floating ? PelqTheme.inputFloatingLabelSize : PelqTheme.inputLabelSize
            color: root.errorText.length > 0 ? PelqTheme.danger
                   : root.floating ? PelqTheme.accentLight : PelqTheme.textSecondary
        }

        Flickable {
            id: flick
            x: 14
            y: box.topInset
            width: box.width - 28
            height: box.height - box.topInset - 12
            clip: true
            contentWidth: width
            contentHeight: area.contentHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            TextArea.flickable: TextArea {
                id: area
                objectName: root.fieldName
                Accessible.role: Accessible.EditableText
                Accessible.name: root.label.length > 0 ? root.label : "URL подписки"
                Accessible.description: root.errorText
                leftPadding: 0
                rightPadding: 0
                topPadding: 0
                bottomPadding: 0
                wrapMode: TextEdit.WrapAnywhere
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                color: PelqTheme.text
                font: PelqTheme.fontOf(14.5, Font.Normal)
                selectionColor: PelqTheme.withAlpha(PelqTheme.accent, 0.45)
                selectedTextColor: PelqTheme.text
                placeholderText: root.label.length === 0 || root.floating ? root.hint : ""
                placeholderTextColor: PelqTheme.textMuted
                background: null

                // One line of text: Tab leaves the field instead of typing a tab.
                Keys.onTabPressed: event => { event.accepted = true; area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason); }
                Keys.onBacktabPressed: event => { event.accepted = true; area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason); }
                Keys.onReturnPressed: event => { event.accepted = true; root.submitted(); }
                Keys.onEnterPressed: event => { event.accepted = true; root.submitted(); }
            }
        }

        MouseArea {
            anchors.fill: parent
            z: -1
            cursorShape: Qt.IBeamCursor
            onPressed: root.focusInput()
        }
    }

    PelqText {
        objectName: root.errorName
        Layout.fillWidth: true
        Layout.leftMargin: 14
        visible: root.errorText.length > 0
        text: root.errorText
        pixelSize: 12
        color: PelqTheme.danger
        wrapMode: Text.Wrap
    }
}
