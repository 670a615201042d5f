import QtQuick
import Kestrova.UiKit

// The moments of a highlights reply, one card each: the title over its time range,
// and "Add" (or "✓ Added" from the moment adding starts); "Add all" under two or
// more. The cards and their state come from the editor's clip analysis.
Column {
    id: root
    property string messageId
    property var analysis
    property var cards: []
    readonly property var added: analysis ? analysis.addedHighlights : []

    spacing: 5

    Repeater {
        model: root.cards
        delegate: Rectangle {
            id: card
            required property var modelData
            required property int index
            readonly property bool isAdded: root.added.indexOf(modelData.key) >= 0
            objectName: "highlightCard"
            width: root.width
            height: Math.max(texts.implicitHeight, action.height) + 10
            radius: 7
            color: Qt.rgba(1, 1, 1, 0.03)

            Column {
                id: texts
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                width: card.width - 16 - action.width - 8
                spacing: 1
                Text {
                    width: parent.width
                    text: card.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Ink.textPrimary
                }
                Text {
                    text: card.modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.family: "monospace"
                    color: Ink.textMuted
                }
            }
            Item {
                id: action
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: card.isAdded ? addedText.implicitWidth : addChip.implicitWidth
                height: card.isAdded ? addedText.implicitHeight : addChip.implicitHeight
                Text {
                    id: addedText
                    objectName: "addedMark"
                    visible: card.isAdded
                    text: "\u2713 Added"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Ink.textMuted
                }
                ChatChip {
                    id: addChip
                    objectName: "addChip"
                    visible: !card.isAdded
                    title: "Add"
                    onAction: if (root.analysis) root.analysis.addHighlight(root.messageId, card.index)
                }
            }
        }
    }
    ChatChip {
        objectName: "addAllChip"
        visible: root.cards.length >= 2
        title: "Add all"
        filled: true
        onAction: if (root.analysis) root.analysis.addAllHighlights(root.messageId)
    }
}
