import QtQuick
import Kestrova.UiKit

// A horizontal slider over range[0]…range[1]. Drags emit moved with the new value;
// the caller writes it back to `value`. No steps, no animation. `released` ends a drag.
Item {
    id: root

    property real value: 0
    property var range: [0, 1]
    readonly property real fraction: UiKit.sliderFraction(value, range[0], range[1])
    readonly property alias knob: knob

    signal moved(real value)
    signal released()

    implicitWidth: 200
    implicitHeight: 13

    Rectangle {
        id: track
        width: root.width
        height: 4
        radius: 2
        y: (root.height - height) / 2
        color: Ink.bgInput
        border.color: Ink.border
        border.width: 1
    }
    Rectangle {
        width: Math.max(root.width * root.fraction, 0)
        height: 4
        radius: 2
        y: track.y
        color: Qt.rgba(0.85, 0.85, 0.85, 1)
    }
    // A soft shadow drawn as a circle, so every scene-graph backend shows it.
    Rectangle {
        x: knob.x
        y: knob.y + 0.5
        width: 13
        height: 13
        radius: 6.5
        color: Qt.rgba(0, 0, 0, 0.25)
        antialiasing: true
    }
    Rectangle {
        id: knob
        x: UiKit.sliderKnobLeading(root.width, root.fraction)
        y: (root.height - height) / 2
        width: 13
        height: 13
        radius: 6.5
        color: "#FFFFFF"
        border.color: Qt.rgba(0, 0, 0, 0.18)
        border.width: 1
        antialiasing: true
    }

    MouseArea {
        anchors.fill: parent
        preventStealing: true
        onPressed: (mouse) => root.moved(UiKit.sliderValueAt(mouse.x, root.width, root.range[0], root.range[1]))
        onPositionChanged: (mouse) => root.moved(UiKit.sliderValueAt(mouse.x, root.width, root.range[0], root.range[1]))
        onReleased: root.released()
        onCanceled: root.released()
    }
}
