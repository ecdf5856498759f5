import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelq

// Not "ComponentBehavior: Bound": Qt 6.4 cannot create a bound section delegate.
// "/servers": search, favourites, recent servers and every server, one virtualised list.
// The rows, their sections and the filter are ServerSections' (C++); this file draws them
// and forwards taps and keys. Nothing here connects.
Item {
    id: root
    objectName: "serversScreen"

    // The search is not kept across visits.
    Component.onCompleted: ServerSections.query = ""
    Component.onDestruction: ServerSections.query = ""

    // Ctrl+F: to the search field, whatever has the focus.
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: {
            searchField.forceActiveFocus();
            searchField.selectAll();
        }
    }

    Component {
        id: emptyAllSection
        Item {
            width: ListView.view.width
            height: 34
            SectionTitle {
                objectName: "emptyAllTitle"
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                title: ServerSections.allSectionTitle
            }
        }
    }

    component SectionTitle: PelqText {
        property string title
        text: title.toUpperCase()
        pixelSize: 11
        weight: 700
        spacing: 1.0
        color: PelqTheme.textMuted
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        anchors.rightMargin: 18
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.rightMargin: 14
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                PelqText {
                    objectName: "pageTitle"
                    Layout.fillWidth: true
                    textStyle: PelqTheme.displaySmall
                    text: "Servers"
                }
                PelqText {
                    Layout.topMargin: 6
                    Layout.fillWidth: true
                    textStyle: PelqTheme.bodyMedium
                    text: "Выберите локацию для подключения"
                }
            }
            ActionButton {
                objectName: "bestServerButton"
                label: "Best Server"
                icon: "bolt"
                primary: true
                busy: ConnectionController.pickingBest
                onClicked: ConnectionController.selectBest()
            }
            ActionButton {
                objectName: "refreshServersButton"
                label: "Refresh"
                icon: "refresh"
                onClicked: ServerActions.refresh()
            }
        }

        PelqTextField {
            id: searchField
            objectName: "serverSearchField"
            Layout.fillWidth: true
            Layout.topMargin: 22
            Layout.rightMargin: 14
            hint: "Поиск по стране, городу или протоколу"
            font: PelqTheme.fontOf(14, Font.Normal)
            leftPadding: 42
            // New results start from their top; live updates never move the view.
            onTextChanged: {
                ServerSections.query = text;
                list.currentIndex = -1;
                list.positionViewAtBeginning();
            }

            Keys.onEscapePressed: event => {
                searchField.clear();
                event.accepted = true;
            }
            Keys.onDownPressed: list.enterFromSearch()

            MaterialIcon {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                size: 18
                color: PelqTheme.textMuted
                Accessible.ignored: true
            }
        }

        Item {
            objectName: "serversBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 18

            Spinner {
                objectName: "serversLoading"
                anchors.centerIn: parent
                visible: ServersState.loading
                width: 36
                height: 36
                strokeWidth: 3.5
            }

            PelqText {
                objectName: "serversError"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 560)
                visible: ServersState.failed
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textStyle: PelqTheme.bodyLarge
                color: PelqTheme.textSecondary
                text: ServersState.errorText + "\n\nНажмите Refresh — подписка запрашивается с User-Agent v2rayN."
            }

            ListView {
                id: list
                objectName: "serverList"
                anchors.fill: parent
                // Hidden, not destroyed, while loading: the scroll position survives a refresh.
                visible: !ServersState.loading && !ServersState.failed
                clip: true
                model: ServerSections
                reuseItems: true
                cacheBuffer: 400
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                currentIndex: -1
                keyNavigationEnabled: false
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: "Серверы"

                // The first card in sight, so the view does not jump back to the top.
                function takeFirstInSight() {
                    let at = indexAt(width / 2, contentY + 1);
                    if (at < 0)
                        at = indexAt(width / 2, contentY + 48);
                    currentIndex = Math.max(0, at);
                    positionViewAtIndex(currentIndex, ListView.Contain);
                }
                function enterFromSearch() {
                    if (count === 0)
                        return;
                    takeFirstInSight();
                    forceActiveFocus();
                }
                // Reached with Tab: a card is current at once, so Enter chooses it.
                onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) takeFirstInSight()
                function step(by: int) {
                    const next = currentIndex + by;
                    if (next < 0) {
                        searchField.forceActiveFocus();
                        return;
                    }
                    if (next >= count)
                        return;
                    currentIndex = next;
                    positionViewAtIndex(currentIndex, ListView.Contain);
                }
                function chooseCurrent() {
                    if (currentIndex >= 0)
                        ConnectionController.selectServer(ServerSections.serverIdAt(currentIndex));
                }
                function toggleCurrentFavorite() {
                    if (currentIndex >= 0)
                        ServerActions.toggleFavorite(ServerSections.serverIdAt(currentIndex));
                }

                Keys.onUpPressed: step(-1)
                Keys.onDownPressed: step(1)
                Keys.onReturnPressed: chooseCurrent()
                Keys.onEnterPressed: chooseCurrent()
                Keys.onSpacePressed: toggleCurrentFavorite()
                Keys.onEscapePressed: event => {
                    searchField.clear();
                    event.accepted = true;
                }

                section.property: "sectionTitle"
                section.criteria: ViewSection.FullString
                section.delegate: Item {
                    id: sectionItem
                    required property string section
                    width: ListView.view.width
                    height: 34
                    SectionTitle {
                        objectName: "sectionTitle"
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 10
                        title: sectionItem.section
                    }
                }

                // With no match the last section has no row to carry its title.
                footer: ServerSections.matchCount === 0 ? emptyAllSection : null
                delegate: ServerCard {
                    id: card
                    required property int index
                    required property string section
                    required serverId
                    required name
                    required countryCode
                    required protocol
                    required displayLocation
                    required isBypass
                    required isFavorite
                    required latencyMs
                    required unreachable
                    required unsupportedReason
                    required loadLabel
                    required loadTone
                    required selected

                    // A pooled card keeps its last values: it must not pass for a shown one.
                    property bool pooled: false
                    ListView.onPooled: pooled = true
                    ListView.onReused: pooled = false
                    objectName: pooled ? "" : "serverCard:" + section + ":" + serverId
                    exposed: !pooled
                    width: ListView.view.width - 14
                    keyboardCurrent: ListView.isCurrentItem && ListView.view.activeFocus
                    onTapped: {
                        card.ListView.view.currentIndex = index;
                        ConnectionController.selectServer(serverId);
                    }
                    onFavoriteToggled: ServerActions.toggleFavorite(serverId)
                }

                ScrollBar.vertical: PelqScrollBar {}
            }
        }
    }
}
