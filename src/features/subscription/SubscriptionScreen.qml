pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pelq

// "/subscription": whether access is active, until when, how many servers, and the refresh.
// Every text comes from SubscriptionView, which follows the info and sync-error cells.
Item {
    id: root

    readonly property color stateColor: SubscriptionView.active ? PelqTheme.success : PelqTheme.danger

    component SubRow: RowLayout {
        id: row
        property string label
        property string value
        property string valueName
        Layout.fillWidth: true
        PelqText { textStyle: PelqTheme.bodyMedium; text: row.label }
        Item { Layout.fillWidth: true }
        PelqText {
            objectName: row.valueName
            text: row.value
            pixelSize: 14
            weight: Font.DemiBold
            color: PelqTheme.text
        }
    }

    component Notice: Rectangle {
        id: notice
        property string text
        property real fillAlpha
        property real borderAlpha
        Layout.fillWidth: true
        implicitHeight: noticeText.implicitHeight + 32
        radius: 14
        color: PelqTheme.withAlpha(PelqTheme.danger, fillAlpha)
        border.width: 1
        border.color: PelqTheme.withAlpha(PelqTheme.danger, borderAlpha)
        PelqText {
            id: noticeText
            objectName: notice.objectName + "Text"
            anchors.fill: parent
            anchors.margins: 16
            textStyle: PelqTheme.bodyLarge
            pixelSize: 14
            color: PelqTheme.text
            wrapMode: Text.Wrap
            lineHeight: 1.4
            text: notice.text
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 0

        PelqText {
            objectName: "pageTitle"
            textStyle: PelqTheme.displaySmall
            text: "Subscription"
        }
        PelqText {
            Layout.topMargin: 6
            textStyle: PelqTheme.bodyMedium
            text: "Состояние доступа и серверов"
        }

        GlassPanel {
            objectName: "subscriptionPanel"
            Layout.topMargin: 24
            Layout.fillWidth: true
            Layout.preferredHeight: panelColumn.implicitHeight + 2 * inset
            emphasized: true
            inset: 22

            ColumnLayout {
                id: panelColumn
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 16

                Rectangle {
                    objectName: "statusPill"
                    implicitWidth: pillRow.implicitWidth + 24
                    implicitHeight: pillRow.implicitHeight + 12
                    radius: height / 2
                    color: PelqTheme.withAlpha(root.stateColor, 0.12)
                    border.width: 1
                    border.color: PelqTheme.withAlpha(root.stateColor, 0.3)
                    Row {
                        id: pillRow
                        anchors.centerIn: parent
                        spacing: 8
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7; height: 7; radius: 3.5
                            color: root.stateColor
                        }
                        PelqText {
                            objectName: "statusText"
                            text: SubscriptionView.statusText
                            pixelSize: 12.5
                            weight: Font.Bold
                            color: root.stateColor
                        }
                    }
                }

                Row {
                    objectName: "daysRow"
                    visible: SubscriptionView.showDays
                    spacing: 10
                    PelqText {
                        id: daysNumber
                        objectName: "daysText"
                        text: SubscriptionView.daysText
                        pixelSize: 40
                        weight: Font.Bold
                        spacing: -1.0
                        tabular: true
                        color: PelqTheme.text
                    }
                    PelqText {
                        // Same baseline as the number.
                        y: daysNumber.baselineOffset - baselineOffset
                        text: "дней осталось"
                        pixelSize: 14
                        color: PelqTheme.textSecondary
                    }
                }

                SubRow { label: "Действует до"; value: SubscriptionView.expiryText; valueName: "expiryText" }
                SubRow { label: "Серверов"; value: SubscriptionView.serverCountText; valueName: "serverCountText" }
            }
        }

        Notice {
            objectName: "expiryNotice"
            Layout.topMargin: 16
            visible: SubscriptionView.expiringSoon
            fillAlpha: 0.12
            borderAlpha: 0.4
            text: "Подписка заканчивается менее чем через 3 дня. Продлите доступ, чтобы не потерять соединение."
        }
        Notice {
            objectName: "syncErrorNotice"
            Layout.topMargin: 16
            visible: SubscriptionView.hasSyncError
            fillAlpha: 0.1
            borderAlpha: 0.35
            text: "Ошибка обновления подписки:\n" + SubscriptionView.syncError
        }

        Item { Layout.fillHeight: true }

        PelqButton {
            objectName: "refreshSubscriptionButton"
            text: "Обновить подписку"
            // The texts as written, not in the style's capitals.
            font.capitalization: Font.MixedCase
            onClicked: SubscriptionView.refresh()
        }
    }
}
