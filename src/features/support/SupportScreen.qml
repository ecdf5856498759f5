pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Pelq

// "/support": the team's three Telegram contacts, the hint about logs, and the support
// report to copy or save.
Item {
    id: root

    FileDialog {
        id: reportFileDialog
        objectName: "reportFileDialog"
        title: "Сохранить отчёт для поддержки"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "txt"
        nameFilters: ["Текст (*.txt)"]
        acceptLabel: "Сохранить"
        rejectLabel: "Отмена"
        onAccepted: SupportController.saveReportAs(selectedFile)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 0

        PelqText {
            objectName: "pageTitle"
            textStyle: PelqTheme.displaySmall
            text: "Support"
        }
        PelqText {
            Layout.topMargin: 6
            textStyle: PelqTheme.bodyMedium
            text: "Связь с командой PELQ VPN"
        }

        Repeater {
            model: SupportController.contacts
            delegate: ContactTile {
                required property var modelData
                required property int index
                objectName: "contactTile:" + index
                Layout.topMargin: index === 0 ? 24 : 12
                Layout.fillWidth: true
                title: modelData.title
                handle: modelData.handle
                description: modelData.description
                icon: modelData.icon
                onActivated: SupportController.openContact(index)
            }
        }

        Rectangle {
            objectName: "hintBox"
            Layout.topMargin: 20
            Layout.fillWidth: true
            implicitHeight: hintRow.implicitHeight + 32
            radius: 14
            color: PelqTheme.panel
            border.width: 1
            border.color: PelqTheme.hairline
            RowLayout {
                id: hintRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                MaterialIcon { Layout.alignment: Qt.AlignTop; Layout.topMargin: 1; name: "info"; size: 18; color: PelqTheme.textMuted }
                PelqText {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    textStyle: PelqTheme.bodyMedium
                    wrapMode: Text.Wrap
                    lineHeight: 1.5
                    text: "При проблемах с подключением включите логирование в Settings, воспроизведите ошибку и приложите лог в обращении."
                }
            }
        }

        RowLayout {
            Layout.topMargin: 14
            spacing: 8
            PelqButton {
                objectName: "copyReportButton"
                text: "Скопировать отчёт для поддержки"
                // The texts as written, not in the style's capitals.
                font.capitalization: Font.MixedCase
                onClicked: SupportController.copyReport()
            }
            PelqButton {
                objectName: "saveReportButton"
                flat: true
                text: "Сохранить в файл…"
                // The texts as written, not in the style's capitals.
                font.capitalization: Font.MixedCase
                onClicked: {
                    reportFileDialog.currentFolder = SupportController.reportFolder();
                    reportFileDialog.selectedFile = SupportController.suggestedReportFile();
                    reportFileDialog.open();
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
