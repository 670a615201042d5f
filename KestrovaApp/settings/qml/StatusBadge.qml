import QtQuick
import Kestrova.UiKit

// A small dot and a label: bright while active, muted otherwise.
Row {
    id: root

    property string label
    property bool active: false
    readonly property alias labelText: text

    spacing: 5

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 6
        height: 6
        radius: 3
        color: root.active ? Ink.textSecondary
                           : Qt.rgba(Ink.textMuted.r, Ink.textMuted.g, Ink.textMuted.b, 0.45)
    }
    Text {
        id: text
        objectName: root.objectName + "Label"
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: root.active ? Ink.textSecondary : Ink.textMuted
    }
}
