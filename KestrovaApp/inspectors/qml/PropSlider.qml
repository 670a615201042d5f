import QtQuick
import Kestrova.UiKit

// A labelled slider with its value text. Every pointer movement hands the value
// under the pointer to `set`, and letting go calls `done`; the knob and the text
// show `value`.
Item {
    id: root
    property string label
    property real value: 0
    property var range: [0, 1]
    property var display: null
    property var set: null
    property var done: null
    readonly property alias slider: slider

    width: parent ? parent.width : 240
    implicitWidth: 240
    implicitHeight: 26

    Text {
        id: labelText
        width: 66
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: root.label
        font.pixelSize: 12
        color: Ink.textSecondary
    }
    InkSlider {
        id: slider
        objectName: "propSliderTrack"
        anchors.left: labelText.right
        anchors.leftMargin: 10
        anchors.right: valueText.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        value: root.value
        range: root.range
        onMoved: (v) => { if (root.set) root.set(v) }
        onReleased: { if (root.done) root.done() }
    }
    Text {
        id: valueText
        objectName: "propSliderValue"
        width: 44
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: root.display ? root.display(root.value) : ""
        font.family: UiKit.fixedFont.family
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Ink.textPrimary
    }
}
