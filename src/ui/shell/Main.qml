import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelq

// The one window. Its geometry, flags and background are set by the start-up controller
// before it is shown.
ApplicationWindow {
    id: root

    visible: false
    color: PelqTheme.background
    font: PelqTheme.fontOf(14, Font.Normal)
    Material.theme: Material.Dark
    Material.accent: PelqTheme.accent
    Material.primary: PelqTheme.accent
    Material.background: PelqTheme.background
    Material.foreground: PelqTheme.text

    AppShell {
        objectName: "appShell"
        anchors.fill: parent
    }


    // Made the first time the controller asks for it, so a returning user's start never
    // builds it; once made it stays, keeping what was typed.
    Loader {
        id: firstRun
        active: PelqApp.firstRunDialogOpen
        onLoaded: active = true
        sourceComponent: FirstRunDialog {
            objectName: "firstRunDialog"
        }
    }
}
