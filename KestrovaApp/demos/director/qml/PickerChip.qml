import QtQuick
import Kestrova.UiKit

// A capsule that acts on the whole selection; it has no selected state of its own.
Rectangle {
    id: root
    property string title
    signal clicked()

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 10
    radius: height / 2
    color: Ink.bgInput
    border.color: Ink.border

    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Ink.textSecondary
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
    PointerOnHover {}
}
