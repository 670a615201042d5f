import QtQuick
import Kestrova.UiKit
import Kestrova.Assistant

// One attachment waiting in the composer: its thumbnail (or a tile), its kind and
// name, and a control that takes it out.
Rectangle {
    id: root
    // {id, kind, name, path}
    property var attachment
    readonly property bool isRepository: attachment && attachment.kind === "repository"
    signal remove(string id)

    implicitWidth: Math.min(row.implicitWidth + 14, 200)
    implicitHeight: row.implicitHeight + 10
    radius: 9
    color: Ink.bgPanel
    border.color: Ink.border
    border.width: 1

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7

        Item {
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            AttachmentThumbnail {
                id: thumb
                objectName: "attachmentThumbnail"
                anchors.fill: parent
                radius: 6
                path: root.isRepository || !root.attachment ? "" : root.attachment.path
            }
            Rectangle {
                objectName: "attachmentTile"
                anchors.fill: parent
                visible: !thumb.loaded
                radius: 6
                color: Ink.bgHover
                Icon {
                    anchors.centerIn: parent
                    name: root.isRepository ? "folder.fill" : "photo"
                    size: 12
                    color: Ink.textSecondary
                }
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            // The chip is at most 200 points wide: the name gives way.
            width: Math.min(implicitWidth, 200 - 14 - 28 - 13 - 14)
            Text {
                text: root.isRepository ? "REPOSITORY" : "IMAGE"
                textFormat: Text.PlainText
                font.pixelSize: 8
                font.weight: Font.DemiBold
                font.letterSpacing: 0.5
                color: Ink.textMuted
            }
            Text {
                width: Math.min(implicitWidth, 200 - 14 - 28 - 13 - 14)
                text: root.attachment ? root.attachment.name : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Ink.textSecondary
            }
        }
        Icon {
            objectName: "removeAttachment"
            anchors.verticalCenter: parent.verticalCenter
            name: "xmark.circle.fill"
            size: 13
            color: Ink.textMuted
            MouseArea {
                anchors.fill: parent
                anchors.margins: -3
                onClicked: root.remove(root.attachment.id)
                PointerOnHover {}
            }
        }
    }
}
