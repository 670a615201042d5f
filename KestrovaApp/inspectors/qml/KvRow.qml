import QtQuick
import Kestrova.UiKit

// A label and its value, the values lined up at the right edge.
Item {
    id: root
    property string label
    property string value

    width: parent ? parent.width : implicitWidth
    implicitWidth: labelText.implicitWidth + 8 + valueText.implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)

    Text {
        id: labelText
        objectName: "kvLabel"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        font.pixelSize: 12
        color: Ink.textMuted
    }
    Text {
        id: valueText
        objectName: "kvValue"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.value
        font.family: UiKit.fixedFont.family
        font.pixelSize: 12
        color: Ink.textSecondary
    }
}
