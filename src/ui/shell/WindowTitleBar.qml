pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pelq

// The window's own title bar: the title area drags the window and toggles maximise on a
// double click; minimise, maximise/restore and close on the right. The maximised flag
// changes only through syncMaximized(), at start and on every window-state event.
Item {
    id: root

    property bool maximized: false
    // Window.window is the plain window type, which QML cannot name.
    readonly property var hostWindow: Window.window

    implicitHeight: PelqTheme.titleBarHeight

    function syncMaximized(): void {
        if (root.hostWindow)
            root.maximized = root.hostWindow.visibility === Window.Maximized;
    }

    // Decides by the flag as last synchronised: two quick clicks both ask to maximise.
    function toggleMaximize(): void {
        if (!root.hostWindow)
            return;
        if (root.maximized)
            root.hostWindow.showNormal();
        else
            root.hostWindow.showMaximized();
    }

    onHostWindowChanged: syncMaximized()
    Component.onCompleted: syncMaximized()

    Connections {
        target: root.hostWindow
        function onVisibilityChanged(): void { root.syncMaximized(); }
        function onWindowStateChanged(): void { root.syncMaximized(); }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "titleArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            PelqText {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "PELQ VPN"
                pixelSize: 11.5
                weight: 600
                spacing: 1.4
                color: PelqTheme.textMuted
            }
            DragHandler {
                target: null
                onActiveChanged: {
                    if (active && root.hostWindow)
                        root.hostWindow.startSystemMove();
                }
            }
            TapHandler {
                onDoubleTapped: root.toggleMaximize()
            }
        }

        CaptionButton {
            objectName: "minimizeButton"
            Layout.fillHeight: true
            icon: "remove"
            description: "Свернуть окно"
            onActivated: {
                if (root.hostWindow)
                    root.hostWindow.showMinimized();
            }
        }
        CaptionButton {
            objectName: "maximizeButton"
            Layout.fillHeight: true
            icon: root.maximized ? "filter_none" : "crop_square"
            description: root.maximized ? "Восстановить размер окна" : "Развернуть окно"
            iconSize: root.maximized ? 12 : 14
            onActivated: root.toggleMaximize()
        }
        CaptionButton {
            objectName: "closeButton"
            Layout.fillHeight: true
            icon: "close"
            description: "Закрыть окно"
            danger: true
            onActivated: {
                if (root.hostWindow)
                    root.hostWindow.close();
            }
        }
    }
}
