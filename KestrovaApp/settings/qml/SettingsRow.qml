import QtQuick
import Kestrova.UiKit

// A label over a hint on the leading side and one control at the trailing edge.
Item {
    id: root

    property string label
    property string hint
    default property alias control: slot.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(38, texts.implicitHeight, slot.childrenRect.height)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: slot.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Text {
            objectName: "rowLabel"
            width: parent.width
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Ink.textPrimary
            elide: Text.ElideRight
        }
        Text {
            objectName: "rowHint"
            width: parent.width
            text: root.hint
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Ink.textMuted
            elide: Text.ElideRight
        }
    }
    Item {
        id: slot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
