import QtQuick
import Kestrova.UiKit

// The assistant panel on the right of the editor: a header, then for a signed-in
// user the conversation and the composer, or else the sign-in prompt. The
// history list opens over the whole panel. Folders and images dropped on the panel
// join the composer's attachments.
Item {
    id: root
    objectName: "chatPanel"
    property var editor
    // The panel's controller; the editor's unless set.
    property var panel: editor ? editor.chatPanel : null
    readonly property var uiState: panel ? panel.state : null
    readonly property bool signedIn: panel ? panel.signedIn : false
    readonly property bool empty: uiState ? uiState.messages.count === 0 && !uiState.chatSending : true
    readonly property alias messageList: messages
    readonly property alias composer: composer

    Column {
        anchors.fill: parent

        ChatHeader {
            id: header
            width: parent.width
            panel: root.panel
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Ink.divider
        }
        Item {
            id: body
            width: parent.width
            height: root.height - header.height - 1

            SignInPrompt {
                objectName: "signInPrompt"
                anchors.fill: parent
                anchors.margins: 20
                visible: !root.signedIn
                onSignIn: root.panel.signIn()
            }

            Item {
                anchors.fill: parent
                visible: root.signedIn

                Item {
                    id: area
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: composerBox.top

                    Column {
                        objectName: "emptyState"
                        anchors.centerIn: parent
                        visible: root.empty
                        spacing: 9
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "sparkles"
                            size: 26
                            color: Ink.textMuted
                            opacity: 0.6
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Ask me to edit your timeline"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Ink.textMuted
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "\u201Ccut the first 3 seconds\u201D"
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: Ink.textMuted
                            opacity: 0.7
                        }
                    }
                    MessageList {
                        id: messages
                        objectName: "messageList"
                        anchors.fill: parent
                        visible: !root.empty
                        panel: root.panel
                        onRetry: (id) => { if (root.panel && root.panel.analysis) root.panel.analysis.retryInterruptedAnalysis(id) }
                        onRunConsent: (id) => { if (root.panel && root.panel.analysis) root.panel.analysis.runChatConsent(id) }
                        onResolveConsent: (id) => { if (root.panel && root.panel.analysis) root.panel.analysis.resolveConsent(id) }
                    }
                }
                Item {
                    id: composerBox
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: composer.implicitHeight + 24 + (statusLine.visible ? statusLine.implicitHeight + 6 : 0)
                    Composer {
                        id: composer
                        objectName: "composer"
                        x: 12
                        y: 12
                        width: parent.width - 24
                        panel: root.panel
                    }
                    // What a running caption job is doing, and how it ended, for a moment.
                    Text {
                        id: statusLine
                        objectName: "subtitleStatus"
                        readonly property var job: root.editor ? root.editor.subtitles : null
                        x: 16
                        y: composer.y + composer.height + 6
                        width: parent.width - 32
                        visible: text !== ""
                        text: job ? job.subtitleStatus : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: Ink.textMuted
                    }
                }
            }
        }
    }

    DropArea {
        anchors.fill: parent
        enabled: root.signedIn
        onDropped: (drop) => {
            if (drop.hasUrls && root.panel.addAttachments(drop.urls) > 0) drop.accept(Qt.CopyAction)
        }
    }

    HistoryDropdown {
        objectName: "historyDropdown"
        anchors.fill: parent
        visible: root.signedIn && root.uiState && root.uiState.showChatList
        panel: root.panel
    }
}
