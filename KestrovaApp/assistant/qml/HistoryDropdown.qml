import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// The saved chats over the panel: a search field, then the chats newest first
// under headings by age. A click outside the box closes it.
Item {
    id: root
    property var panel
    readonly property var groups: panel ? panel.historyGroups : []

    // Catches clicks anywhere outside the box.
    MouseArea {
        objectName: "historyCatcher"
        anchors.fill: parent
        onClicked: root.panel.closeHistory()
        Rectangle { anchors.fill: parent; color: "black"; opacity: 0.001 }
    }

    Item {
        id: box
        objectName: "historyBox"
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: 46
        width: 262
        height: content.implicitHeight

        Frosted {
            anchors.fill: parent
            radius: 10
            material: "hudWindow"
            blending: "withinWindow"
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.3)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        MouseArea { anchors.fill: parent }  // clicks inside the box stay in it

        Column {
            id: content
            width: parent.width

            Row {
                width: parent.width
                height: 18 + 18
                leftPadding: 11
                rightPadding: 11
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 12
                    color: Ink.textMuted
                }
                TextInput {
                    id: search
                    objectName: "historySearch"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 22 - 18
                    text: root.panel && root.panel.state ? root.panel.state.chatSearch : ""
                    onTextEdited: root.panel.state.chatSearch = text
                    font.pixelSize: 12
                    color: Ink.textPrimary
                    clip: true
                    Text {
                        anchors.fill: parent
                        visible: search.text.length === 0
                        text: "Search chat\u2026"
                        font.pixelSize: 12
                        color: Ink.textMuted
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Ink.divider
            }
            Text {
                objectName: "noPastChats"
                visible: root.groups.length === 0
                width: parent.width
                topPadding: 22
                bottomPadding: 22
                horizontalAlignment: Text.AlignHCenter
                text: "No past chats"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Ink.textMuted
            }
            ListView {
                id: rows
                objectName: "historyRows"
                visible: root.groups.length > 0
                width: parent.width
                height: Math.min(contentHeight, 300)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                leftMargin: 4
                rightMargin: 4
                bottomMargin: 4
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                model: root.groups
                delegate: Column {
                    required property var modelData
                    width: rows.width - 8
                    Text {
                        objectName: "historyHeading"
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 8
                        bottomPadding: 3
                        text: modelData.heading
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: Ink.textMuted
                    }
                    Repeater {
                        model: modelData.chats
                        delegate: HistoryRow {
                            required property var modelData
                            width: rows.width - 8
                            title: modelData.title
                            onOpen: root.panel.openChat(modelData.id)
                            onRemove: root.panel.deleteChat(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
