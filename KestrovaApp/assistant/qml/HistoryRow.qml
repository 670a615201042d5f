import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// One saved chat in the history list: its title, and a delete button while the
// pointer is over the row. A click anywhere else opens the chat.
Rectangle {
    id: root
    property string title
    property bool hover: rowArea.containsMouse
    signal open()
    signal remove()

    height: 32
    radius: 5
    color: hover ? Ink.bgHover : "transparent"

    MouseArea {
        id: rowArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.open()
        PointerOnHover {}
    }
    Text {
        objectName: "historyRowTitle"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.right: deleteButton.visible ? deleteButton.left : parent.right
        anchors.rightMargin: deleteButton.visible ? 4 : 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 13
        color: Ink.textPrimary
    }
    Item {
        id: deleteButton
        objectName: "deleteChatButton"
        visible: root.hover || deleteArea.containsMouse
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        Icon {
            anchors.centerIn: parent
            name: "trash"
            size: 11
            color: Ink.textSecondary
        }
        MouseArea {
            id: deleteArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.remove()
            PointerOnHover {}
        }
        ToolTip.text: "Delete chat"
        ToolTip.visible: deleteArea.containsMouse
        ToolTip.delay: 600
    }
}
