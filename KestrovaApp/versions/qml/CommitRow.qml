import QtQuick
import Kestrova.UiKit

// One commit: its mark on the graph line, the message, the author's letter, its age
// and short hash, and what it added, removed and modified.
Item {
    id: row
    required property string message
    required property string author
    required property string shortHash
    required property var unixTime
    required property bool isMerge
    required property var added
    required property var removed
    required property var modified
    required property bool isLast
    property var ctl
    readonly property color addition: Qt.rgba(0.38, 0.72, 0.46, 1)
    readonly property color removal: Qt.rgba(0.85, 0.40, 0.40, 1)

    implicitHeight: texts.implicitHeight + 12

    Item {
        id: graph
        width: 14
        height: parent.height
        Icon {
            objectName: "commitMark"
            anchors.horizontalCenter: parent.horizontalCenter
            y: (14 - height) / 2
            name: row.isMerge ? "arrow.triangle.merge" : "circle.fill"
            size: row.isMerge ? 9 : 7
            color: Ink.textSecondary
        }
        Rectangle {
            objectName: "commitLine"
            visible: !row.isLast
            anchors.horizontalCenter: parent.horizontalCenter
            y: 14
            width: 1
            height: parent.height - 14
            color: Ink.divider
        }
    }

    // Plain positioning rather than layouts: a thousand rows scroll past.
    Column {
        id: texts
        x: graph.width + 10
        width: parent.width - x
        spacing: 3
        Text {
            objectName: "commitMessage"
            width: parent.width
            text: row.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 12
            color: Ink.textPrimary
        }
        Item {
            width: parent.width
            height: 14
            Rectangle {
                objectName: "avatar"
                width: 14
                height: 14
                radius: 7
                color: Ink.bgHover
                border.color: Qt.rgba(1, 1, 1, 0.1)
                border.width: 1
                Text {
                    objectName: "avatarLetter"
                    anchors.centerIn: parent
                    text: row.ctl ? row.ctl.avatarLetter(row.author) : "?"
                    textFormat: Text.PlainText
                    font.pixelSize: 8
                    font.bold: true
                    color: Ink.textPrimary
                }
            }
            Text {
                objectName: "commitAge"
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                text: row.ctl ? row.ctl.relTime(row.unixTime) : ""
                font.pixelSize: 10
                color: Ink.textMuted
            }
            Text {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: row.shortHash
                textFormat: Text.PlainText
                font.family: UiKit.fixedFont.family
                font.pixelSize: 9
                color: Ink.textMuted
                opacity: 0.8
            }
        }
        Row {
            objectName: "commitCounts"
            visible: row.added > 0 || row.removed > 0 || row.modified > 0
            spacing: 7
            ChangeChip { visible: row.added > 0; text: "+" + row.added; color: row.addition }
            ChangeChip { visible: row.removed > 0; text: "\u2212" + row.removed; color: row.removal }
            ChangeChip { visible: row.modified > 0; text: "~" + row.modified; color: Ink.textSecondary }
        }
    }
}
