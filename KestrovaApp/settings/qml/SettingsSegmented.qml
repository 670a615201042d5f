import QtQuick
import Kestrova.UiKit

// A row of text options; the one whose value equals `selection` exactly is
// highlighted, and none when nothing matches. A click on any segment, the
// selected one included, emits chosen with its value.
Rectangle {
    id: root

    // [{ label, value }]
    property var options: []
    property string selection

    signal chosen(string value)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 8
    color: Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.4)
    border.color: Ink.border
    border.width: 1

    Row {
        id: row
        x: 2
        y: 2
        spacing: 0

        Repeater {
            model: root.options

            Rectangle {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === root.selection

                objectName: root.objectName + "_" + modelData.value
                implicitWidth: label.implicitWidth + 24
                implicitHeight: label.implicitHeight + 12
                radius: 6
                color: selected ? Ink.bgHover : "transparent"

                Text {
                    id: label
                    anchors.centerIn: parent
                    text: segment.modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: segment.selected ? Ink.textPrimary : Ink.textMuted
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.chosen(segment.modelData.value)
                }
                PointerOnHover {}
            }
        }
    }
}
