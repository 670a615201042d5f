import QtQuick
import Kestrova.UiKit

// Left, centre and right as three symbol cells; the cell whose value is exactly
// `value` is lit, none for any other text. A tap hands the cell's value to `set`.
Rectangle {
    id: root
    property string value
    property var set: null
    readonly property var choices: [{ value: "left", symbol: "text.alignleft" },
                                    { value: "center", symbol: "text.aligncenter" },
                                    { value: "right", symbol: "text.alignright" }]

    implicitWidth: cells.implicitWidth + 4
    implicitHeight: cells.implicitHeight + 4
    radius: 8
    color: Ink.bgInput
    border.width: 1
    border.color: Ink.border

    Row {
        id: cells
        x: 2
        y: 2
        Repeater {
            model: root.choices
            delegate: Rectangle {
                id: cell
                required property var modelData
                readonly property bool selected: root.value === modelData.value
                objectName: "align_" + modelData.value
                width: 30
                height: 22
                radius: 6
                color: selected ? Ink.bgHover : "transparent"
                Icon {
                    anchors.centerIn: parent
                    name: cell.modelData.symbol
                    size: 11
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
