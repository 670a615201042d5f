import QtQuick
import Kestrova.UiKit

// One message of the list, by role: the user's own as a right-aligned bubble,
// assistant and error messages as reply cards. An error that can be retried gets
// a "Retry" chip; an open consent gets its answer chips; highlights get their cards.
Item {
    id: root
    // The list's roles for this message.
    property string messageId
    property string role
    property string text
    property string richText
    property var attachments: []
    property bool hasRetry: false
    property bool consentOpen: false
    property bool consentAffordable: false
    property bool highlightsShown: false
    property var panel
    // The flows behind the chips; each is called with the message's id.
    signal retry(string messageId)
    signal runConsent(string messageId)
    signal resolveConsent(string messageId)

    implicitHeight: role === "user" ? userBubble.height : card.implicitHeight

    Rectangle {
        id: userBubble
        objectName: "userBubble"
        visible: root.role === "user"
        anchors.right: parent.right
        width: Math.min(userColumn.implicitWidth + 20, root.width - 24)
        height: userColumn.implicitHeight + 14
        radius: 9
        color: Ink.bgInput

        Column {
            id: userColumn
            x: 10
            y: 7
            width: userBubble.width - 20
            spacing: 6
            Row {
                visible: root.attachments && root.attachments.length > 0
                spacing: 5
                Repeater {
                    model: root.attachments
                    delegate: Rectangle {
                        required property var modelData
                        height: pill.implicitHeight + 6
                        width: pill.implicitWidth + 12
                        radius: height / 2
                        color: Ink.bgHover
                        Row {
                            id: pill
                            anchors.centerIn: parent
                            spacing: 4
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: modelData.kind === "repository" ? "folder.fill" : "photo"
                                size: 9
                                color: Ink.textMuted
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                font.pixelSize: 10
                                color: Ink.textMuted
                            }
                        }
                    }
                }
            }
            TextEdit {
                id: userText
                objectName: "userText"
                width: Math.min(implicitWidth, root.width - 44)
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: root.text
                font.pixelSize: 12
                color: Ink.textPrimary
            }
        }
    }

    ReplyCard {
        id: card
        visible: root.role !== "user"
        width: root.width
        text: root.text
        richText: root.richText
        isError: root.role === "error"
        hasFooter: (root.role === "assistant" && (root.consentOpen || root.highlightsShown)) ||
                   (root.role === "error" && root.hasRetry)
        panel: root.panel

        Row {
            objectName: "consentChips"
            visible: root.role === "assistant" && root.consentOpen
            spacing: 6
            ChatChip {
                visible: root.consentAffordable
                title: "Analyze"
                filled: true
                onAction: root.runConsent(root.messageId)
            }
            ChatChip {
                title: root.consentAffordable ? "Not now" : "Dismiss"
                onAction: root.resolveConsent(root.messageId)
            }
        }
        HighlightCards {
            objectName: "highlightCards"
            visible: root.role === "assistant" && root.highlightsShown
            width: parent ? parent.width : 0
            messageId: root.messageId
            analysis: root.panel ? root.panel.analysis : null
            cards: root.highlightsShown && analysis ? analysis.highlightCards(root.messageId) : []
        }
        ChatChip {
            objectName: "retryChip"
            visible: root.role === "error" && root.hasRetry
            title: "Retry"
            filled: true
            onAction: root.retry(root.messageId)
        }
    }
}
