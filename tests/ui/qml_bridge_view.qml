import QtQuick
import Pelq

Window {
    width: 400; height: 600; visible: true
    property alias list: list
    readonly property string listStatus: ServersState.status
    readonly property var listCount: ServersState.value
    readonly property string subscriptionUrl: SettingsController.subscriptionUrl
    readonly property string traffic: Format.bytes(1280) + " " + Format.duration(3725)
    ListView {
        id: list
        anchors.fill: parent
        model: ServerSections
        delegate: Text {
            required property string name
            required property string latencyLabel
            required property string latencyTone
            width: ListView.view.width
            height: 30
            text: name + " " + latencyLabel + " " + latencyTone
        }
    }
}
