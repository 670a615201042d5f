import QtQuick
import Kestrova.UiKit

// A labelled row: the label on the left, the caller's content pushed to the right.
Item {
    id: root
    property string label
    default property alias content: holder.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: labelText.implicitWidth + 8 + holder.implicitWidth
    implicitHeight: Math.max(24, holder.implicitHeight, labelText.implicitHeight)

    Text {
        id: labelText
        objectName: "propRowLabel"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, root.width - holder.width - 8))
        elide: Text.ElideRight
        text: root.label
        font.pixelSize: 12
        color: Ink.textSecondary
    }
    Row {
        id: holder
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
    }
}
