import QtQuick
import Kestrova.UiKit

// What a tab shows while it has nothing to show: a symbol, a title and a line,
// centred, 48 below the top.
Item {
    id: root
    property string icon
    property string title
    property string message

    width: parent ? parent.width : implicitWidth
    implicitWidth: 240
    implicitHeight: 48 + column.implicitHeight

    Column {
        id: column
        y: 48
        x: 6
        width: root.width - 12
        spacing: 10
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.icon !== ""
            name: root.icon
            size: 30
            color: Ink.textMuted
            opacity: 0.7
        }
        Text {
            objectName: "emptyTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Ink.textSecondary
        }
        Text {
            objectName: "emptyText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.message
            wrapMode: Text.WordWrap
            lineHeightMode: Text.FixedHeight
            lineHeight: font.pixelSize + 4
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }
}
