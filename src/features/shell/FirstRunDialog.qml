pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }

    function submit(): void {
        PelqApp.submitFirstRunDialog(urlField.text);
    }

    onOpened: urlField.forceActiveFocus()
    // Closed by Escape or a tap outside while the controller still wants it open.
    onClosed: {
        if (PelqApp.firstRunDialogOpen)
            PelqApp.dismissFirstRunDialog();
    }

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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            Layout.fillWidth: true
            text: "Для первого запуска нужен URL вашей подписки PELQ VPN."
            wrapMode: Text.Wrap
        }
        Item { Layout.preferredHeight: 12 }
        TextField {
            id: urlField
            objectName: "subscriptionUrlField"
            Layout.fillWidth: true
            placeholderText: PelqApp.subscriptionUrlHint
            onAccepted: root.submit()
        }
        Label {
            objectName: "subscriptionUrlError"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: PelqApp.firstRunError.length > 0
            text: PelqApp.firstRunError
            color: Material.color(Material.Red, Material.Shade300)
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "continueButton"
            text: "Продолжить"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: root.submit()
        }
    }
}
