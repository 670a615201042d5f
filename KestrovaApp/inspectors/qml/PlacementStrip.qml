import QtQuick
import Kestrova.UiKit

// Top, middle and bottom as three equal cells; a cell is lit while `posY` is
// within 0.02 of its height. A tap hands the cell's height to `set`.
Rectangle {
    id: root
    property real posY: 0
    property var set: null
    readonly property var choices: [{ label: "Top", value: 0.12 }, { label: "Middle", value: 0.5 },
                                    { label: "Bottom", value: 0.85 }]

    width: parent ? parent.width : 240
    implicitHeight: cells.implicitHeight + 6
    radius: 9
    color: Ink.bgInput
    border.width: 1
    border.color: Ink.border

    Row {
        id: cells
        x: 3
        y: 3
        width: root.width - 6
        Repeater {
            model: root.choices
            delegate: Rectangle {
                id: cell
                required property var modelData
                readonly property bool selected: Math.abs(root.posY - modelData.value) < 0.02
                objectName: "placement_" + modelData.label
                width: cells.width / 3
                implicitHeight: cellText.implicitHeight + 14
                height: implicitHeight
                radius: 7
                color: selected ? Ink.bgHover : "transparent"
                Text {
                    id: cellText
                    anchors.centerIn: parent
                    text: cell.modelData.label
                    font.pixelSize: 12
                    font.weight: cell.selected ? Font.DemiBold : Font.Normal
                    color: cell.selected ? Ink.textPrimary : Ink.textMuted
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: { if (root.set) root.set(cell.modelData.value) }
                }
                PointerOnHover {}
            }
        }
    }
}
