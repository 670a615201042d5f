import QtQuick
import Kestrova.UiKit

// The host's invite code in a boxed monospaced line, truncated in the middle, with
// a copy button at its right end.
Rectangle {
    id: root
    property string code
    signal copy()

    implicitHeight: 34
    radius: 7
    color: Ink.bgInput
    border.width: 1
    border.color: Ink.border

    Text {
        objectName: "inviteCode"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: copyButton.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: root.code === "" ? "…" : root.code
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        maximumLineCount: 1
        font.family: UiKit.fixedFont.family
        font.pixelSize: 12
        color: Ink.textSecondary
    }
    Item {
        id: copyButton
        objectName: "copyInviteCode"
        width: 28
        height: 28
        anchors.right: parent.right
        anchors.rightMargin: 3
        anchors.verticalCenter: parent.verticalCenter
        Icon { anchors.centerIn: parent; name: "doc.on.doc"; size: 12; color: Ink.textSecondary }
        MouseArea {
            id: copyArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.copy()
        }
        ToolTipText { text: "Copy invite code"; shown: copyArea.containsMouse }
    }
}
