import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// The open chat's messages, oldest first, with the "Working…" row at the end while
// a reply is pending. A new message, or the pending row coming or going, scrolls
// the list to its end; nothing else moves it.
ListView {
    id: list
    property var panel
    property var uiState: panel ? panel.state : null
    readonly property bool sending: uiState ? uiState.chatSending : false
    signal retry(string messageId)
    signal runConsent(string messageId)
    signal resolveConsent(string messageId)

    clip: true
    spacing: 10
    topMargin: 12
    bottomMargin: 12
    leftMargin: 12
    rightMargin: 12
    boundsBehavior: Flickable.StopAtBounds
    // Rows are made again as they come into view; their rich text is cached per
    // message by the model.
    reuseItems: true
    model: uiState ? uiState.messages : null
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    delegate: ChatBubble {
        required property var model
        messageId: model.messageId
        role: model.role
        text: model.text
        richText: model.richText
        attachments: model.attachments
        hasRetry: model.hasRetry
        consentOpen: model.consentOpen
        consentAffordable: model.consentAffordable
        highlightsShown: model.highlightsShown
        width: list.width - list.leftMargin - list.rightMargin
        panel: list.panel
        onRetry: (id) => list.retry(id)
        onRunConsent: (id) => list.runConsent(id)
        onResolveConsent: (id) => list.resolveConsent(id)
    }

    footer: Item {
        width: list.width - list.leftMargin - list.rightMargin
        height: list.sending ? pending.implicitHeight + list.spacing : 0
        SpinnerLabel {
            id: pending
            objectName: "thinking"
            visible: list.sending
            y: list.spacing
            caption: "Working\u2026"
            pointSize: 11
        }
    }

    function followEnd() {
        Qt.callLater(list.settleAtEnd)
    }
    // Rows are measured as they are made, so the end moves while the list goes
    // there: it goes again until it stays.
    function settleAtEnd() {
        list.positionViewAtEnd()
        if (list.atYEnd) return
        for (var i = 0; i < 6; ++i) {
            list.forceLayout()
            var end = list.originY + list.contentHeight + list.bottomMargin - list.height
            list.contentY = Math.max(end, list.originY - list.topMargin)
            list.forceLayout()
            if (list.atYEnd) return
        }
    }
    onCountChanged: if (count > 0) followEnd()
    onSendingChanged: if (sending) followEnd()
}
