import QtQuick
import Kestrova.UiKit
import QtQuick.Templates as T

// A drop-down menu of labelled actions: `items` is a list of { title, action }.
// Choosing a row runs its action and closes the menu.
Rectangle {
    id: root

    property string label
    property var items: []
    property bool open: false
    readonly property alias popup: popup
    readonly property alias rows: rows

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12
    radius: 7
    color: Ink.bgHover
    border.color: Ink.border
    border.width: 1

    onOpenChanged: open ? popup.open() : popup.close()

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            font.pixelSize: 12
            color: Ink.textPrimary
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.up.chevron.down"
            size: 9
            color: Ink.textMuted
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.open = !root.open
    }
    PointerOnHover {}

    T.Popup {
        id: popup
        y: root.height + 4
        width: 210
        padding: 6
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        onClosed: root.open = false
        implicitHeight: column.implicitHeight + topPadding + bottomPadding

        background: Rectangle {
            color: Ink.bgPanel
            radius: 8
            border.color: Ink.border
            border.width: 1
        }
        contentItem: Column {
            id: column
            spacing: 1

            Repeater {
                id: rows
                model: root.items

                PrefMenuRow {
                    required property var modelData
                    width: column.width
                    title: modelData.title
                    onAction: {
                        if (typeof modelData.action === "function")
                            modelData.action();
                        root.open = false;
                    }
                }
            }
        }
    }
}
