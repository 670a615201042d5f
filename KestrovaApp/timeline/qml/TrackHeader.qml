import QtQuick
import Kestrova.UiKit

// One row's header: its label in the monospaced font, then the link and the
// visibility or sound signs, which take no clicks.
Item {
    id: header
    required property var row
    objectName: "trackHeader:" + row.id

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Text {
            id: label
            objectName: "trackLabel:" + header.row.id
            anchors.verticalCenter: parent.verticalCenter
            text: header.row.label
            font.family: UiKit.fixedFont.family
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Item {
            width: Math.max(4, header.width - 20 - label.implicitWidth - 2 * 9 - 3 * 6)
            height: 1
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "link"
            size: 9
            color: Ink.textMuted
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: header.row.isVideo ? "eye" : "speaker.wave.2"
            size: 9
            color: Ink.textMuted
        }
    }
}
