import QtQuick
import QtQuick.Layouts
import Pelq

// The subscription address editor. Validity, saving and refreshing are decided by
// SettingsController; this shows them and follows an address saved elsewhere while the
// user is not typing.
ColumnLayout {
    id: root

    // The stored address the field was last given.
    property string storedUrl
    readonly property alias text: input.text
    readonly property bool canSave: SettingsController.isNewValidUrl(input.text, root.storedUrl)
                                    && !SettingsController.savingUrl

    spacing: 12

    Component.onCompleted: input.text = root.storedUrl
    onStoredUrlChanged: {
        if (!input.inputFocused) {
            input.text = root.storedUrl;
            input.cursorPosition = input.text.length;
        }
    }

    SubscriptionUrlInput {
        id: input
        Layout.fillWidth: true
        fieldName: "settingsUrlField"
        errorName: "settingsUrlError"
        label: "Subscription URL"
        hint: SettingsController.urlHint
        errorText: SettingsController.urlError(input.text)
        onSubmitted: SettingsController.submitUrl(input.text)
    }

    RowLayout {
        spacing: 8

        PelqButton {
            id: saveButton
            objectName: "saveUrlButton"
            text: "Сохранить"
            enabled: root.canSave
            onClicked: SettingsController.saveUrl(input.text, false)

            // The label gives way to the spinner but keeps the button's width.
            Binding {
                target: saveButton.contentItem
                property: "opacity"
                value: SettingsController.savingUrl ? 0 : 1
            }

            Spinner {
                objectName: "saveUrlSpinner"
                anchors.centerIn: parent
                width: 16
                height: 16
                strokeWidth: 2
                color: PelqTheme.text
                visible: SettingsController.savingUrl
            }
        }
        PelqButton {
            objectName: "saveAndRefreshButton"
            flat: true
            text: "Сохранить и обновить"
            enabled: root.canSave
            onClicked: SettingsController.saveUrl(input.text, true)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        MaterialIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            name: "lock_outline"
            size: 14
            color: PelqTheme.textMuted
        }
        PelqText {
            objectName: "urlHelp"
            Layout.fillWidth: true
            text: SettingsController.urlHelp
            pixelSize: 12
            color: PelqTheme.textMuted
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
    }
}
