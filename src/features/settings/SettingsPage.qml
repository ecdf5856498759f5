pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelq

// The "/settings" section: every setting a user may change, each saved at once. What a
// control shows and what a change does come from SettingsController.
Item {
    id: root

    readonly property var values: SettingsController.values
    readonly property bool loaded: SettingsState.status === "data" || (SettingsState.loading && SettingsState.hasValue)

    Connections {
        target: SettingsController
        function onNoticeRequested(text: string): void { Snackbar.show(text, 0); }
    }

    Spinner {
        objectName: "settingsSpinner"
        anchors.centerIn: parent
        width: 32
        height: 32
        strokeWidth: 3
        visible: SettingsState.loading && !SettingsState.hasValue
    }

    PelqText {
        objectName: "settingsError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        horizontalAlignment: Text.AlignHCenter
        visible: SettingsState.failed
        text: SettingsState.errorText
        textStyle: PelqTheme.bodyLarge
        wrapMode: Text.Wrap
    }

    Flickable {
        id: flick
        objectName: "settingsScroll"
        anchors.fill: parent
        visible: root.loaded
        contentWidth: width
        contentHeight: column.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: PelqScrollBar {}

        ColumnLayout {
            id: column
            x: 32
            y: 32
            width: flick.width - 64
            spacing: 0

            PelqText {
                objectName: "pageTitle"
                textStyle: PelqTheme.displaySmall
                text: "Settings"
            }
            PelqText {
                Layout.topMargin: 6
                textStyle: PelqTheme.bodyMedium
                text: "Конфигурация подключения и безопасности"
            }

            SettingsSection {
                objectName: "section:subscription"
                Layout.topMargin: 28
                Layout.fillWidth: true
                title: "Подписка"

                SubscriptionUrlField {
                    objectName: "subscriptionUrlEditor"
                    Layout.fillWidth: true
                    storedUrl: root.values.subscriptionUrl ?? ""
                }
            }

            SettingsSection {
                objectName: "section:connection"
                Layout.topMargin: 16
                Layout.fillWidth: true
                title: "Подключение"

                SettingSwitch {
                    objectName: "setting:autoUpdateSubscription"
                    Layout.fillWidth: true
                    label: "Автообновление подписки"
                    value: root.values.autoUpdateSubscription === true
                    onChangeRequested: on => SettingsController.setSetting("autoUpdateSubscription", on)
                }
                SettingSwitch {
                    objectName: "setting:autoConnect"
                    Layout.fillWidth: true
                    label: "Автоподключение"
                    value: root.values.autoConnect === true
                    onChangeRequested: on => SettingsController.setSetting("autoConnect", on)
                }
                SettingSwitch {
                    objectName: "setting:launchAtStartup"
                    Layout.fillWidth: true
                    label: SettingsController.launchAtLoginLabel
                    value: root.values.launchAtStartup === true
                    onChangeRequested: on => SettingsController.setSetting("launchAtStartup", on)
                }
                PelqComboBox {
                    id: dns
                    objectName: "setting:dnsMode"
                    Accessible.role: Accessible.ComboBox
                    Accessible.name: "DNS"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    model: SettingsController.dnsModes
                    readonly property int storedIndex: Math.max(0, SettingsController.dnsModes.indexOf(root.values.dnsMode ?? ""))
                    currentIndex: storedIndex
                    // A refused choice shows the stored one again.
                    onStoredIndexChanged: currentIndex = storedIndex
                    onActivated: index => {
                        const name = SettingsController.dnsModes[index];
                        currentIndex = storedIndex;
                        if (index !== storedIndex)
                            SettingsController.setSetting("dnsMode", name);
                    }
                }
            }

            SettingsSection {
                objectName: "section:security"
                Layout.topMargin: 16
                Layout.fillWidth: true
                title: "Безопасность"

                SettingSwitch {
                    objectName: "setting:killSwitch"
                    Layout.fillWidth: true
                    label: "Kill Switch"
                    value: root.values.killSwitch === true
                    onChangeRequested: on => SettingsController.setSetting("killSwitch", on)
                }
                SettingSwitch {
                    objectName: "setting:ipv6Protection"
                    Layout.fillWidth: true
                    label: "IPv6 protection"
                    value: root.values.ipv6Protection === true
                    onChangeRequested: on => SettingsController.setSetting("ipv6Protection", on)
                }
                SettingSwitch {
                    objectName: "setting:dnsLeakProtection"
                    Layout.fillWidth: true
                    label: "DNS Leak Protection"
                    value: root.values.dnsLeakProtection === true
                    onChangeRequested: on => SettingsController.setSetting("dnsLeakProtection", on)
                }
                SettingSwitch {
                    objectName: "setting:loggingEnabled"
                    Layout.fillWidth: true
                    label: "Логирование"
                    value: root.values.loggingEnabled === true
                    onChangeRequested: on => SettingsController.setSetting("loggingEnabled", on)
                }
            }
        }
    }
}
