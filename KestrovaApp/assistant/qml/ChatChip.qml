import QtQuick
import Kestrova.UiKit

// A small capsule button for a follow-up action under a reply: filled, or quiet
// with a transparent face and no visible outline.
Rectangle {
    id: root
    property string title
    property bool filled: false
    signal action()

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: filled ? Ink.bgHover : "transparent"
    border.color: Ink.border
    border.width: filled ? 1 : 0

    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: root.filled ? Ink.textPrimary : Ink.textMuted
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.action()
    }
}
