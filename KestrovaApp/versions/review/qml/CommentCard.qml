import QtQuick
import Kestrova.UiKit

// One client comment: avatar, author, time chip and body; pressing it moves the
// playhead to the comment. Resolved comments are dimmed.
Rectangle {
    id: card
    objectName: "reviewComment"
    property var comment
    signal pressed()
    height: content.implicitHeight + 22
    radius: 10
    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.45)
    border.color: Ink.border
    opacity: comment && comment.resolved ? 0.5 : 1

    Row {
        id: content
        x: 11; y: 11
        width: card.width - 22
        spacing: 9
        Rectangle {
            width: 26; height: 26; radius: 13
            color: Ink.bgHover
            Text {
                anchors.centerIn: parent
                text: card.comment ? card.comment.avatar : ""
                font.pixelSize: 11
                font.bold: true
                color: Ink.textPrimary
            }
        }
        Column {
            width: parent.width - 35
            spacing: 3
            Row {
                spacing: 6
                Text {
                    text: card.comment ? card.comment.author : ""
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Ink.textPrimary
                }
                Rectangle {
                    objectName: "commentChip"
                    width: chip.implicitWidth + 10
                    height: 15
                    radius: 7.5
                    color: Ink.bgHover
                    Text {
                        id: chip
                        anchors.centerIn: parent
                        text: card.comment ? card.comment.chip : ""
                        font.family: "monospace"
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: Ink.textSecondary
                    }
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: card.comment ? card.comment.body : ""
                font.pixelSize: 12
                color: Ink.textSecondary
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: card.pressed() }
}
