import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Kestrova.UiKit

// Where the user writes to the assistant: the pending attachments, a field that
// grows from one line to five and then scrolls, a paper clip that adds a project
// folder or reference images, and the send button. Return sends; Shift+Return
// starts a new line.
Rectangle {
    id: root
    property var panel
    readonly property var uiState: panel ? panel.state : null
    readonly property bool sending: uiState ? uiState.chatSending : false
    readonly property alias field: field

    implicitHeight: column.implicitHeight + 18
    radius: 8
    color: Ink.bgInput
    border.color: Ink.border
    border.width: 1

    FontMetrics { id: metrics; font.pixelSize: 12 }


    Column {
        id: column
        x: 10
        y: 9
        width: root.width - 20
        spacing: 7

        Flickable {
            objectName: "attachmentRow"
            visible: root.panel && root.panel.attachments.length > 0
            width: parent.width
            height: chips.implicitHeight
            contentWidth: chips.implicitWidth
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Row {
                id: chips
                spacing: 6
                Repeater {
                    model: root.panel ? root.panel.attachments : []
                    delegate: AttachmentChip {
                        required property var modelData
                        required property int index
                        objectName: "attachmentChip" + index
                        attachment: modelData
                        onRemove: (id) => root.panel.removeAttachment(id)
                    }
                }
            }
        }
        Item {
            width: parent.width
            height: Math.max(scroller.height, 22)

            Item {
                objectName: "attachButton"
                id: attach
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                width: 18
                height: 20
                opacity: root.sending ? 0.5 : 1
                Icon {
                    anchors.centerIn: parent
                    name: "paperclip"
                    size: 14
                    color: Ink.textMuted
                }
                MouseArea {
                    id: attachArea
                    anchors.fill: parent
                    enabled: !root.sending
                    hoverEnabled: true
                    onClicked: attachMenu.popup()
                    PointerOnHover {}
                }
                ToolTip.text: "Attach a project folder or images"
                ToolTip.visible: attachArea.containsMouse
                ToolTip.delay: 600
                Menu {
                    id: attachMenu
                    MenuItem { text: "Project folder\u2026"; onTriggered: folderDialog.open() }
                    MenuItem { text: "Images\u2026"; onTriggered: imageDialog.open() }
                }
            }
            ScrollView {
                id: scroller
                anchors.left: attach.right
                anchors.leftMargin: 8
                anchors.right: sendButton.left
                anchors.rightMargin: 8
                anchors.bottom: parent.bottom
                // One line to five, then it scrolls.
                height: Math.min(Math.max(field.implicitHeight, metrics.lineSpacing), metrics.lineSpacing * 5 + 2)
                TextArea {
                    id: field
                    objectName: "composerField"
                    padding: 0
                    background: null
                    wrapMode: TextArea.Wrap
                    textFormat: TextArea.PlainText
                    enabled: !root.sending
                    font.pixelSize: 12
                    color: Ink.textPrimary
                    placeholderText: root.panel ? root.panel.placeholder : ""
                    placeholderTextColor: Ink.textMuted
                    text: root.uiState ? root.uiState.chatInput : ""
                    onTextChanged: if (root.uiState && root.uiState.chatInput !== text) root.uiState.chatInput = text
                    Keys.onPressed: (event) => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && !(event.modifiers & Qt.ShiftModifier)) {
                            event.accepted = true
                            root.panel.sendChat()
                        }
                    }
                }
            }
            Item {
                id: sendButton
                objectName: "sendButton"
                readonly property bool canSend: root.panel ? root.panel.canSend : false
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: 20
                height: 20
                Icon {
                    anchors.centerIn: parent
                    name: "arrow.up.circle.fill"
                    size: 18
                    color: sendButton.canSend ? Ink.textPrimary : Ink.textMuted
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: sendButton.canSend
                    onClicked: root.panel.sendChat()
                }
            }
        }
    }

    // A press anywhere on the box puts the keys in the field, so that typing never
    // reaches the editor's shortcuts: the field inside its scroller does not take them
    // on a press of its own. The press then goes on to what lies under it.
    MouseArea {
        objectName: "composerBox"
        anchors.fill: parent
        enabled: !root.sending
        onPressed: (mouse) => {
            if (!field.activeFocus) field.forceActiveFocus(Qt.MouseFocusReason)
            mouse.accepted = false
        }
    }

    FolderDialog {
        id: folderDialog
        title: "Attach a project folder"
        onAccepted: root.panel.addAttachments([selectedFolder])
    }
    FileDialog {
        id: imageDialog
        title: "Attach reference images"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Images (*.png *.jpg *.jpeg *.webp *.gif)"]
        onAccepted: root.panel.addAttachments(selectedFiles)
    }
}
