pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelq

// Asks for the subscription address until a valid one is given. The controller decides;
// this only shows its state. The one text field keeps what was typed across re-openings.
Dialog {
    id: root

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "Введите URL подписки"
    Overlay.modal: Rectangle { color: PelqTheme.withAlpha("#FF000000", 0.6) }

    function submit(): void {
        PelqApp.submitFirstRunDialog(urlField.text);
    }

    onOpened: urlField.focusInput()
    // Closed by Escape or a tap outside while the controller still wants it open.
    onClosed: {
        if (PelqApp.firstRunDialogOpen)
            PelqApp.dismissFirstRunDialog();
    }

    // Made while the controller already asks for it.
    Component.onCompleted: if (PelqApp.firstRunDialogOpen) open()

    Connections {
        target: PelqApp
        function onFirstRunDialogChanged(): void {
            if (PelqApp.firstRunDialogOpen && !root.visible)
                root.open();
            else if (!PelqApp.firstRunDialogOpen && root.visible)
                root.close();
        }
    }

    contentWidth: 520
    padding: 24
    topPadding: 20
    bottomPadding: 8

    background: Rectangle {
        radius: PelqTheme.glassRadius
        color: PelqTheme.panel
        border.width: 1
        border.color: PelqTheme.hairline
    }

    header: PelqText {
        objectName: "firstRunTitle"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        textStyle: PelqTheme.titleLarge
        text: root.title
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PelqText {
            Layout.fillWidth: true
            textStyle: PelqTheme.bodyMedium
            text: "Для первого запуска нужен URL вашей подписки PELQ VPN."
            wrapMode: Text.Wrap
        }
        Item { Layout.preferredHeight: 12 }
        SubscriptionUrlInput {
            id: urlField
            Layout.fillWidth: true
            hint: PelqApp.subscriptionUrlHint
            errorText: PelqApp.firstRunError
            onSubmitted: root.submit()
        }
    }

    footer: Item {
        implicitHeight: continueButton.implicitHeight + 40

        PelqButton {
            id: continueButton
            objectName: "continueButton"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            anchors.topMargin: 12
            text: "Продолжить"
            onClicked: root.submit()
        }
    }
}
