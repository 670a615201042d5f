import QtQuick
import Kestrova.UiKit

// One person of the session: the initial badge, the name, the sub line (truncated
// in the middle) and the online dot, on a faint rounded field.
Rectangle {
    id: root
    property string name
    property string sub
    property bool online: true
    property string letter: "?"
    // The collaborator's colour rings the badge, as on the timeline's marks; none
    // for the local user.
    property string ring: ""

    objectName: "peerRow"
    width: parent ? parent.width : 240
    implicitHeight: 40
    radius: 7
    color: Qt.rgba(Ink.bgInput.r, Ink.bgInput.g, Ink.bgInput.b, 0.4)

    Rectangle {
        id: badge
        objectName: "peerBadge"
        width: 22
        height: 22
        radius: 11
        anchors.left: parent.left
        anchors.leftMargin: 9
        anchors.verticalCenter: parent.verticalCenter
        color: Ink.bgHover
        border.width: root.ring !== "" ? 1.5 : 1
        border.color: root.ring !== "" ? root.ring : Qt.rgba(1, 1, 1, 0.1)
        Text {
            objectName: "peerLetter"
            anchors.centerIn: parent
            text: root.letter
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.bold: true
            color: Ink.textPrimary
        }
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 9
        anchors.right: dot.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            objectName: "peerName"
            width: parent.width
            text: root.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Ink.textPrimary
        }
        Text {
            objectName: "peerSub"
            visible: root.sub !== ""
            width: parent.width
            text: root.sub
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 10
            color: Ink.textMuted
        }
    }
    Rectangle {
        id: dot
        objectName: "peerOnline"
        width: 7
        height: 7
        radius: 3.5
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        color: root.online ? Qt.rgba(0.38, 0.72, 0.46, 1) : Ink.textMuted
    }
}
