import QtQuick
import Kestrova.UiKit

// Mutually exclusive text choices. `options` is a list of { value, label }; the cell
// whose value equals `value` is drawn selected, none when nothing matches. A click
// hands the cell's value to `set`, also when it is already selected.
Rectangle {
    id: root
    property var options: []
    property string value
    property var set: null

    implicitWidth: cells.implicitWidth + 4
    implicitHeight: cells.implicitHeight + 4
    radius: 8
    color: Ink.bgInput
    border.color: Ink.border
    border.width: 1

    Row {
        id: cells
        x: 2
        y: 2
        Repeater {
            model: root.options
            delegate: Rectangle {
                id: cell
                required property var modelData
                required property int index
                readonly property bool selected: modelData.value === root.value
                objectName: "segmentedCell" + index
                width: cellText.implicitWidth + 20
                height: 22
                radius: 6
                color: selected ? Ink.bgHover : "transparent"
                Text {
                    id: cellText
                    anchors.centerIn: parent
                    text: cell.modelData.label
                    font.pixelSize: 11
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
