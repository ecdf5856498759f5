import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Pelq

// The frame around every screen: title bar on top, side navigation on the left, the page
// of the router's location on the right. Sections switch instantly, without transitions.
Rectangle {
    id: root

    readonly property string currentPath: AppRouter.location

    color: PelqTheme.background

    // Ctrl+1 … Ctrl+6 open the sections in the navigation's order.
    Shortcut { sequence: "Ctrl+1"; onActivated: AppRouter.goToSection(0) }
    Shortcut { sequence: "Ctrl+2"; onActivated: AppRouter.goToSection(1) }
    Shortcut { sequence: "Ctrl+3"; onActivated: AppRouter.goToSection(2) }
    Shortcut { sequence: "Ctrl+4"; onActivated: AppRouter.goToSection(3) }
    Shortcut { sequence: "Ctrl+5"; onActivated: AppRouter.goToSection(4) }
    Shortcut { sequence: "Ctrl+6"; onActivated: AppRouter.goToSection(5) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        WindowTitleBar {
            objectName: "windowTitleBar"
            Layout.fillWidth: true
            Layout.preferredHeight: PelqTheme.titleBarHeight
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            SideNav {
                objectName: "sideNav"
                Layout.preferredWidth: PelqTheme.sideNavWidth
                Layout.fillHeight: true
                currentPath: root.currentPath
                onNavigate: path => AppRouter.go(path)
            }

            Item {
                id: contentArea
                objectName: "contentArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true

                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeColor: "transparent"
                        fillGradient: LinearGradient {
                            x1: 0; y1: 0
                            x2: contentArea.width; y2: contentArea.height
                            GradientStop { position: 0.0; color: PelqTheme.background }
                            GradientStop { position: 1.0; color: PelqTheme.backgroundEnd }
                        }
                        startX: 0; startY: 0
                        PathLine { x: contentArea.width; y: 0 }
                        PathLine { x: contentArea.width; y: contentArea.height }
                        PathLine { x: 0; y: contentArea.height }
                        PathLine { x: 0; y: 0 }
                    }
                }

                Loader {
                    id: pageLoader
                    objectName: "pageLoader"
                    anchors.fill: parent
                    source: AppRouter.page
                }

                SnackBarHost {
                    objectName: "snackBarHost"
                }
            }
        }
    }
}
