import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// The panel's header: the chat's title, and for a signed-in user the history and
// new-chat buttons, usable while a reply is pending.
Item {
    id: root
    property var panel
    readonly property bool listOpen: panel && panel.state ? panel.state.showChatList : false

    implicitHeight: 20 + 11 + 9

    Text {
        id: title
        objectName: "headerTitle"
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: buttons.left
        anchors.rightMargin: 7
        y: 11
        height: 20
        verticalAlignment: Text.AlignVCenter
        text: root.panel ? root.panel.headerTitle : ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 14
        y: 9
        spacing: 7
        visible: root.panel ? root.panel.signedIn : false
        width: visible ? implicitWidth : 0

        Item {
            objectName: "historyButton"
            width: 24
            height: 24
            Icon {
                anchors.centerIn: parent
                name: "clock"
                size: 13
                color: root.listOpen ? Ink.textPrimary : Ink.textMuted
            }
            MouseArea {
                id: historyArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.panel.toggleHistory()
                PointerOnHover {}
            }
            ToolTip.text: "Chat history"
            ToolTip.visible: historyArea.containsMouse
            ToolTip.delay: 600
        }
        Item {
            objectName: "newChatButton"
            width: 24
            height: 24
            Icon {
                anchors.centerIn: parent
                name: "plus"
                size: 14
                color: Ink.textMuted
            }
            MouseArea {
                id: newArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.panel.newChat()
                PointerOnHover {}
            }
            ToolTip.text: "New chat"
            ToolTip.visible: newArea.containsMouse
            ToolTip.delay: 600
        }
    }
}
