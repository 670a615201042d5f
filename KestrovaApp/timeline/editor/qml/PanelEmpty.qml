import QtQuick
import Kestrova.UiKit

// What an area shows while it has nothing to show: a symbol, a title and a line.
Item {
    id: root
    property string icon
    property string title
    property string message

    implicitWidth: 240
    implicitHeight: column.implicitHeight + 24

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 320)
        spacing: 8

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.icon !== ""
            name: root.icon
            size: 22
            color: Ink.textMuted
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Ink.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            visible: root.message !== ""
            text: root.message
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
}
