import QtQuick
import Kestrova.UiKit

// One offered file; a click anywhere on the row toggles it.
Rectangle {
    id: root
    objectName: "fileRow"

    property string name
    property string folder
    property string sizeText
    property bool selected
    signal clicked()

    implicitHeight: row.implicitHeight + 12
    color: selected ? Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, Ink.bgHover.a * 0.5) : "transparent"

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.right: size.left
        anchors.rightMargin: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9
        Icon {
            objectName: "fileRowBox"
            anchors.verticalCenter: parent.verticalCenter
            name: root.selected ? "checkmark.square.fill" : "square"
            size: 13
            color: root.selected ? Ink.textPrimary : Ink.textMuted
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "doc.text"
            size: 11
            color: Ink.textMuted
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 13 - 11 - 18
            spacing: 1
            Text {
                width: parent.width
                text: root.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Ink.textPrimary
            }
            Text {
                objectName: "fileRowFolder"
                width: parent.width
                text: root.folder
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 10
                color: Ink.textMuted
            }
        }
    }
    Text {
        id: size
        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        text: root.sizeText
        font.family: UiKit.fixedFont.family
        font.pixelSize: 10
        color: Ink.textMuted
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
    PointerOnHover {}
}
