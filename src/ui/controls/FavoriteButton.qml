import QtQuick
import Pelq

// The star of a server card.
Item {
    id: root

    property bool favorite: false
    // Off inside a list that moves the keyboard itself (Space there toggles the star).
    property bool inTabChain: true

    signal pressed()

    implicitWidth: 32
    implicitHeight: 32
    activeFocusOnTab: inTabChain

    Accessible.role: Accessible.CheckBox
    Accessible.name: "Избранное"
    Accessible.checkable: true
    Accessible.checked: favorite
    Accessible.onPressAction: root.pressed()
    Accessible.onToggleAction: root.pressed()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.pressed();
            event.accepted = true;
        }
    }

    MaterialIcon {
        anchors.centerIn: parent
        name: root.favorite ? "star" : "star_outline"
        size: 19
        color: root.favorite ? PelqTheme.accent : PelqTheme.textMuted
    }
    FocusRing {
        cornerRadius: width / 2
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.pressed()
    }
}
