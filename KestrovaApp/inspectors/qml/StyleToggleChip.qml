import QtQuick
import Kestrova.UiKit

// A 34 by 28 chip with one letter, lit while `on`. A tap emits tapped once.
Rectangle {
    id: root
    property string label
    property bool on: false
    property int weight: Font.Normal
    property bool italic: false
    signal tapped()

    implicitWidth: 34
    implicitHeight: 28
    width: 34
    height: 28
    radius: 7
    color: on ? Ink.bgHover : Ink.bgInput
    border.width: 1
    border.color: on ? Qt.rgba(1, 1, 1, 0.18) : Ink.border

    Text {
        anchors.centerIn: parent
        text: root.label
        font.pixelSize: 13
        font.weight: root.weight
        font.italic: root.italic
        color: root.on ? Ink.textPrimary : Ink.textSecondary
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.tapped()
    }
    PointerOnHover {}
}
