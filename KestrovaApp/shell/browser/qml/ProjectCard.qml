import QtQuick
import QtQuick.Controls.Basic
import Kestrova.Browser
import Kestrova.UiKit

// The tile of one project: its poster, its name and age, and its action menu.
Item {
    id: card

    // { name, path, modifiedUnix, edited }
    property var project: ({})
    property var posters: null
    property bool hover: hoverArea.containsMouse
    property bool showMenu: false
    readonly property string posterSource: posters ? (posters.revision, posters.source(project.path)) : ""
    readonly property alias menuButton: menuButton
    readonly property alias menu: menu

    signal open()
    signal rename()
    signal remove()

    implicitWidth: 250
    implicitHeight: 142 + caption.implicitHeight

    // Each time the card is shown; the browser's pipeline loads a path only once.
    Component.onCompleted: if (posters) posters.load(project.path)
    Component.onDestruction: if (posters) posters.release(project.path)

    scale: hover ? 1.01 : 1
    Behavior on scale { NumberAnimation { duration: 130; easing.type: Easing.OutCubic } }

    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.open()
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 10
        clip: true
        color: Ink.bgPanel

        Item {
            id: posterArea
            width: parent.width
            height: 142
            clip: true

            Rectangle {
                anchors.fill: parent
                visible: poster.status !== Image.Ready
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.23, 0.23, 0.23, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.14, 0.14, 0.14, 1) }
                }
                Icon {
                    anchors.centerIn: parent
                    name: "film"
                    size: 30
                    color: Qt.rgba(1, 1, 1, 0.2)
                }
            }

            Image {
                id: poster
                objectName: "poster"
                anchors.fill: parent
                source: card.posterSource
                fillMode: Image.PreserveAspectCrop
                cache: false
                smooth: true
            }

            Rectangle {
                id: menuButton
                objectName: "menuButton"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 8
                width: 28
                height: 28
                radius: 14
                color: Qt.rgba(0, 0, 0, 0.45)
                opacity: card.hover || card.showMenu || menuArea.containsMouse ? 1 : 0

                Icon {
                    anchors.centerIn: parent
                    name: "ellipsis"
                    size: 13
                    color: "white"
                }
                MouseArea {
                    id: menuArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.showMenu = !card.showMenu
                }
            }
        }

        Rectangle {
            id: caption
            anchors.top: posterArea.bottom
            width: parent.width
            implicitHeight: captionColumn.implicitHeight + 24
            height: parent.height - posterArea.height
            color: card.hover ? Ink.bgHover : Ink.bgPanel

            Column {
                id: captionColumn
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 3

                Text {
                    objectName: "cardName"
                    width: parent.width
                    text: card.project.name
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Ink.textPrimary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "cardEdited"
                    width: parent.width
                    text: card.project.edited
                    font.pixelSize: 11
                    color: Ink.textMuted
                    elide: Text.ElideRight
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.color: Ink.border
        border.width: 1
    }

    Popup {
        id: menu
        objectName: "cardMenu"
        parent: menuButton
        visible: card.showMenu
        x: menuButton.width - width
        y: -height - 6
        width: 178
        padding: 6
        // A press on the menu button is its own toggle, not a press outside.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: card.showMenu = false
        background: Frosted {
            radius: 8
            border.color: Ink.border
            border.width: 1
        }
        contentItem: Column {
            spacing: 1
            MenuRow {
                objectName: "menuOpen"
                title: "Open"
                onAction: { card.showMenu = false; card.open() }
            }
            MenuRow {
                objectName: "menuRename"
                title: "Rename\u2026"
                onAction: { card.showMenu = false; card.rename() }
            }
            Item {
                width: parent.width
                height: 7
                Rectangle { y: 3; width: parent.width; height: 1; color: Ink.border }
            }
            MenuRow {
                objectName: "menuDelete"
                title: "Delete\u2026"
                danger: true
                onAction: { card.showMenu = false; card.remove() }
            }
        }
    }
}
