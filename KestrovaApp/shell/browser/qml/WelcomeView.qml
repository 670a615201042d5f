import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrova.Browser
import Kestrova.UiKit
import Kestrova.Update

// The project browser: recent projects as cards, search and order, and the dialogs
// that create, rename, delete and join.
Item {
    id: view
    objectName: "welcomeView"

    // Opens a project in the editor (display name, folder path).
    property var open: function(name, path) {}
    // Shows a folder picker and calls done(path) when a folder was chosen. Tests put
    // their own in its place so that no real dialog ever opens.
    property var chooseFolder: function(done) {
        const dialog = folderDialogComponent.createObject(view, { done: done })
        dialog.open()
    }
    readonly property alias model: browser

    WelcomeModel {
        id: browser
        onOpenRequested: (name, path) => view.open(name, path)
        onFolderRequested: view.chooseFolder(function(path) { browser.openFolder(path) })
        // Only a dialog with a field takes keys: Return elsewhere runs nothing.
        onModalChanged: {
            if (browser.modal !== "" && browser.dialog.needsField === true) dialogField.input.forceActiveFocus()
            else view.forceActiveFocus()
        }
    }

    Component {
        id: folderDialogComponent
        FolderPicker {}
    }

    Rectangle {
        id: main
        anchors.fill: parent
        color: Ink.bgMain

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                id: header
                Layout.fillWidth: true
                Layout.leftMargin: 26
                Layout.rightMargin: 26
                Layout.topMargin: 30
                Layout.bottomMargin: 14
                spacing: 12

                Loader {
                    active: UpdateChecker.available !== undefined
                    sourceComponent: UpdateChip { update: UpdateChecker.available }
                }
                Item { Layout.fillWidth: true }
                Btn {
                    objectName: "joinButton"
                    title: "Join Session"
                    icon: "person.2"
                    kind: BtnKind.Secondary
                    onAction: browser.showJoin()
                }
                Btn {
                    objectName: "openButton"
                    title: "Open Project"
                    icon: "folder"
                    kind: BtnKind.Secondary
                    onAction: browser.openExisting()
                }
                Btn {
                    objectName: "newButton"
                    title: "New Project"
                    icon: "plus"
                    kind: BtnKind.Primary
                    onAction: browser.showNew()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Ink.divider
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 26
                Layout.rightMargin: 26
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                spacing: 14

                Text {
                    text: "Recent"
                    font.pixelSize: 21
                    font.bold: true
                    color: Ink.textPrimary
                }
                Text {
                    objectName: "projectCount"
                    text: browser.count
                    font.pixelSize: 13
                    color: Ink.textMuted
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "errorText"
                    visible: browser.error !== ""
                    text: browser.error
                    font.pixelSize: 12
                    color: Ink.danger
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.maximumWidth: 420
                }

                Rectangle {
                    implicitWidth: searchRow.implicitWidth + 22
                    implicitHeight: searchRow.implicitHeight + 14
                    radius: 8
                    color: Ink.bgInput
                    border.color: Ink.border
                    border.width: 1

                    Row {
                        id: searchRow
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "magnifyingglass"
                            size: 12
                            color: Ink.textMuted
                        }
                        TextInput {
                            id: searchInput
                            objectName: "searchField"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 180
                            clip: true
                            text: browser.search
                            color: Ink.textPrimary
                            font.pixelSize: 13
                            selectionColor: Ink.textMuted
                            onTextEdited: browser.search = text
                            Text {
                                anchors.fill: parent
                                visible: searchInput.text.length === 0
                                text: "Search projects\u2026"
                                font: searchInput.font
                                color: Ink.textMuted
                            }
                        }
                    }
                }

                Rectangle {
                    implicitWidth: sortRow.implicitWidth + 4
                    implicitHeight: sortRow.implicitHeight + 4
                    radius: 8
                    color: Ink.bgInput
                    border.color: Ink.border
                    border.width: 1

                    Row {
                        id: sortRow
                        anchors.centerIn: parent
                        Repeater {
                            model: [{ label: "Recent", value: "recent" }, { label: "Name", value: "name" }]
                            delegate: Rectangle {
                                required property var modelData
                                objectName: "sort-" + modelData.value
                                readonly property bool current: browser.sort === modelData.value
                                implicitWidth: segmentLabel.implicitWidth + 24
                                implicitHeight: segmentLabel.implicitHeight + 12
                                radius: 6
                                color: current ? Ink.bgHover : "transparent"
                                Text {
                                    id: segmentLabel
                                    anchors.centerIn: parent
                                    text: modelData.label
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: parent.current ? Ink.textPrimary : Ink.textMuted
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: browser.sort = modelData.value
                                }
                            }
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Column {
                    id: emptyState
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    spacing: 12
                    visible: browser.visible.length === 0

                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "film.stack"
                        size: 38
                        color: Ink.textMuted
                    }
                    Text {
                        objectName: "emptyTitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: browser.search === "" ? "No recent projects" : "No matches"
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                        color: Ink.textPrimary
                    }
                    Text {
                        objectName: "emptySubtitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: browser.search === "" ? "Create a project to get started." : "Try a different search."
                        font.pixelSize: 13
                        color: Ink.textSecondary
                    }
                    Item {
                        width: 1
                        height: 4
                        visible: emptyNew.visible
                    }
                    Btn {
                        id: emptyNew
                        objectName: "emptyNewButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: browser.search === ""
                        title: "New Project"
                        icon: "plus"
                        kind: BtnKind.Primary
                        onAction: browser.showNew()
                    }
                }

                GridView {
                    id: grid
                    objectName: "projectGrid"
                    anchors.fill: parent
                    visible: browser.visible.length > 0
                    clip: true
                    // No current card: a current item is kept alive off screen.
                    currentIndex: -1
                    leftMargin: 26
                    rightMargin: 26
                    topMargin: 6
                    bottomMargin: 32
                    readonly property real usable: width - leftMargin - rightMargin
                    readonly property int columns: Math.max(1, Math.floor((usable + 20) / (250 + 20)))
                    cellWidth: (usable + 20) / columns
                    cellHeight: 142 + 58 + 20
                    model: browser.visible
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                    delegate: Item {
                        id: cell
                        required property var modelData
                        width: grid.cellWidth
                        height: grid.cellHeight
                        ProjectCard {
                            objectName: "card:" + cell.modelData.path
                            width: cell.width - 20
                            height: cell.height - 20
                            project: cell.modelData
                            posters: browser.posters
                            onOpen: browser.openProject(cell.modelData.name, cell.modelData.path)
                            onRename: browser.showRename(cell.modelData.path, cell.modelData.name)
                            onRemove: browser.showDelete(cell.modelData.path, cell.modelData.name)
                        }
                    }
                }
            }
        }
    }

    // The open dialog, over a dimmed window.
    Item {
        id: dialogLayer
        objectName: "dialogLayer"
        anchors.fill: parent
        visible: browser.modal !== ""

        Rectangle {
            objectName: "backdrop"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.5)
            MouseArea {
                anchors.fill: parent
                onClicked: browser.closeModal()
            }
        }

        Item {
            id: dialogCard
            objectName: "dialogCard"
            anchors.centerIn: parent
            width: 440
            height: dialogColumn.implicitHeight + 48
            scale: dialogLayer.visible ? 1 : 0.96
            Behavior on scale { NumberAnimation { duration: 320; easing.type: Easing.OutCubic } }

            MouseArea { anchors.fill: parent }  // presses on the card never reach the backdrop
            Frosted { anchors.fill: parent; radius: 18 }
            Rectangle {
                anchors.fill: parent
                radius: 18
                color: Qt.rgba(0, 0, 0, 0.28)
                border.color: Qt.rgba(1, 1, 1, 0.12)
                border.width: 1
            }

            Column {
                id: dialogColumn
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 0

                Row {
                    width: parent.width
                    spacing: 13
                    Item {
                        width: 26
                        height: 26
                        anchors.verticalCenter: parent.verticalCenter
                        Icon {
                            anchors.centerIn: parent
                            name: browser.dialog.icon || ""
                            size: 22
                            color: browser.dialog.danger ? Ink.danger : Ink.textSecondary
                        }
                    }
                    Column {
                        width: parent.width - 39
                        spacing: 3
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "dialogTitle"
                            text: browser.dialog.title || ""
                            font.pixelSize: 17
                            font.bold: true
                            color: Ink.textPrimary
                        }
                        Text {
                            objectName: "dialogSubtitle"
                            width: parent.width
                            text: browser.dialog.subtitle || ""
                            font.pixelSize: 12
                            color: Ink.textSecondary
                            wrapMode: Text.Wrap
                        }
                    }
                }

                Item { width: 1; height: 20; visible: dialogField.visible }
                Field {
                    id: dialogField
                    objectName: "dialogField"
                    width: parent.width
                    visible: browser.dialog.needsField === true
                    placeholder: browser.dialog.placeholder || ""
                    text: browser.field
                    onTextEdited: (text) => browser.field = text
                    onSubmit: browser.runPrimary()
                }
                Item { width: 1; height: 8; visible: dialogMessage.visible }
                Text {
                    id: dialogMessage
                    objectName: "dialogMessage"
                    width: parent.width
                    visible: browser.dialogError !== ""
                    text: browser.dialogError
                    font.pixelSize: 12
                    color: Ink.danger
                    wrapMode: Text.Wrap
                }

                Item { width: 1; height: 24 }
                Row {
                    anchors.right: parent.right
                    spacing: 10
                    Btn {
                        objectName: "cancelButton"
                        title: "Cancel"
                        kind: BtnKind.Secondary
                        width: Math.max(88, implicitWidth)
                        onAction: browser.closeModal()
                    }
                    Btn {
                        objectName: "primaryButton"
                        title: browser.dialog.primary || ""
                        kind: browser.dialog.kind === undefined ? BtnKind.Primary : browser.dialog.kind
                        width: Math.max(88, implicitWidth)
                        onAction: browser.runPrimary()
                    }
                }
            }
        }
    }

    // While a join runs it covers everything and takes every press and key.
    Rectangle {
        id: joiningLayer
        objectName: "joiningLayer"
        anchors.fill: parent
        visible: browser.joining
        color: Qt.rgba(0, 0, 0, 0.55)
        Keys.onPressed: (event) => event.accepted = true
        onVisibleChanged: if (visible) forceActiveFocus()

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }

        Rectangle {
            anchors.centerIn: parent
            width: joiningColumn.implicitWidth + 60
            height: joiningColumn.implicitHeight + 60
            radius: 12
            color: Ink.bgPanel
            border.color: Ink.border
            border.width: 1
            Column {
                id: joiningColumn
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: joiningLayer.visible
                }
                Text {
                    objectName: "joiningText"
                    text: "Joining session\u2026"
                    font.pixelSize: 13
                    color: Ink.textSecondary
                }
            }
        }
    }
}
