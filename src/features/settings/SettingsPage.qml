pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelq

// The "/settings" section: every setting a user may change, each saved at once. What a
// control shows and what a change does come from SettingsController.
Item {
    id: root

    readonly property bool loaded: SettingsController.loaded

    Spinner {
        objectName: "settingsSpinner"
        anchors.centerIn: parent
        width: 32
        height: 32
        strokeWidth: 3
        visible: !SettingsController.loaded && SettingsController.loadError.length === 0
    }

    PelqText {
        objectName: "settingsError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        horizontalAlignment: Text.AlignHCenter
        visible: !SettingsController.loaded && SettingsController.loadError.length > 0
        text: SettingsController.loadError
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
                    storedUrl: SettingsController.subscriptionUrl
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
                    value: SettingsController.autoUpdateSubscription
                    onChangeRequested: on => SettingsController.autoUpdateSubscription = on
                }
                SettingSwitch {
                    objectName: "setting:autoConnect"
                    Layout.fillWidth: true
                    label: "Автоподключение"
                    value: SettingsController.autoConnect
                    onChangeRequested: on => SettingsController.autoConnect = on
                }
                SettingSwitch {
                    objectName: "setting:launchAtStartup"
                    Layout.fillWidth: true
                    label: SettingsController.launchAtLoginLabel
                    value: SettingsController.launchAtStartup
                    onChangeRequested: on => SettingsController.launchAtStartup = on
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
                    readonly property int storedIndex: SettingsController.dnsModeIndex
                    currentIndex: storedIndex
                    // A refused choice shows the stored one again.
                    onStoredIndexChanged: currentIndex = storedIndex
                    onActivated: index => {
                        const name = SettingsController.dnsModes[index];
                        currentIndex = storedIndex;
                        if (index !== storedIndex)
                            SettingsController.dnsMode = name;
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
                    value: SettingsController.killSwitch
                    onChangeRequested: on => SettingsController.killSwitch = on
                }
                SettingSwitch {
                    objectName: "setting:ipv6Protection"
                    Layout.fillWidth: true
                    label: "IPv6 protection"
                    value: SettingsController.ipv6Protection
                    onChangeRequested: on => SettingsController.ipv6Protection = on
                }
                SettingSwitch {
                    objectName: "setting:dnsLeakProtection"
                    Layout.fillWidth: true
                    label: "DNS Leak Protection"
                    value: SettingsController.dnsLeakProtection
                    onChangeRequested: on => SettingsController.dnsLeakProtection = on
                }
                SettingSwitch {
                    objectName: "setting:loggingEnabled"
                    Layout.fillWidth: true
                    label: "Логирование"
                    value: SettingsController.loggingEnabled
                    onChangeRequested: on => SettingsController.loggingEnabled = on
                }
                PelqText {
                    objectName: "serverDecides"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    text: SettingsController.serverDecides
                    wrapMode: Text.WordWrap
                    pixelSize: 12
                    color: PelqTheme.textMuted
                }
            }
        }
    }
}
