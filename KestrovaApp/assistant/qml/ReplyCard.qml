import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// One assistant or error message: a header naming the assistant (or saying the
// request failed), the reply's inline Markdown as escaped rich text, a copy button
// while the pointer is over the card, and an optional footer.
Rectangle {
    id: root
    property string text          // the Markdown source
    property string richText      // its rendering, made once per message
    property bool isError: false
    property bool hasFooter: false
    property var panel            // the panel controller: copy and links
    default property alias footer: footerSlot.data
    property bool hover: hoverHandler.hovered
    property bool copied: false
    readonly property alias body: bodyText

    implicitHeight: column.implicitHeight + 20
    radius: 9
    color: isError ? Qt.rgba(Ink.danger.r, Ink.danger.g, Ink.danger.b, 0.07) : Qt.rgba(1, 1, 1, 0.025)
    border.width: 1
    border.color: isError ? Qt.rgba(Ink.danger.r, Ink.danger.g, Ink.danger.b, 0.25) : Ink.border

    HoverHandler { id: hoverHandler }

    Column {
        id: column
        x: 10
        y: 10
        width: root.width - 20
        spacing: 7

        Row {
            id: header
            width: parent.width
            spacing: 6
            height: 20
            readonly property color ink: root.isError ? Ink.danger : Ink.textMuted
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: root.isError ? "exclamationmark.circle" : "sparkles"
                size: 10
                color: header.ink
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.isError ? "Couldn\u2019t complete" : "Kestrova AI"
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: header.ink
            }
        }
        TextEdit {
            id: bodyText
            objectName: "replyText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            text: root.richText
            wrapMode: TextEdit.Wrap
            // Links carry their light blue in the rich text itself (InlineMarkdown).
            font.pixelSize: root.isError ? 11 : 12
            color: root.isError ? Ink.textSecondary : Qt.rgba(Ink.textPrimary.r, Ink.textPrimary.g, Ink.textPrimary.b, 0.88)
            onLinkActivated: (link) => { if (root.panel) root.panel.openLink(link) }
            HoverHandler {
                enabled: bodyText.hoveredLink !== ""
                cursorShape: Qt.PointingHandCursor
            }
        }
        Column {
            id: footerSlot
            width: parent.width
            spacing: 6
            visible: root.hasFooter
        }
    }

    Item {
        id: copyButton
        objectName: "copyButton"
        visible: root.hover
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: 8
        anchors.topMargin: 10
        width: 20
        height: 20
        readonly property string symbol: root.copied ? "checkmark" : "doc.on.doc"
        Icon {
            anchors.centerIn: parent
            name: copyButton.symbol
            size: 10
            color: header.ink
        }
        MouseArea {
            id: copyArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.copy()
            PointerOnHover {}
        }
        ToolTip.text: "Copy response"
        ToolTip.visible: copyArea.containsMouse
        ToolTip.delay: 600
    }

    function copy() {
        root.copied = true
        if (root.panel) root.panel.copyText(root.text, function() { root.copied = false })
    }
}
