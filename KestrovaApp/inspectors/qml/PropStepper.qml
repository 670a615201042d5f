import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// A labelled value in seconds with minus and plus buttons; each press hands a step
// of -0.25 or +0.25 to `step`, which keeps any bounds. The text shows `value`.
Item {
    id: root
    property string label
    property real value: 0
    property var step: null

    width: parent ? parent.width : 240
    implicitWidth: 240
    implicitHeight: 22 + 4

    Text {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        font.pixelSize: 12
        color: Ink.textMuted
    }
    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        StepperFace {
            objectName: "stepperMinus"
            symbol: "minus"
            pointSize: 10
            frameWidth: 24
            frameHeight: 22
            onClicked: { if (root.step) root.step(-0.25) }
        }
        Text {
            objectName: "stepperValue"
            width: 44
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignHCenter
            text: InspectorTexts.stepperText(root.value)
            font.family: UiKit.fixedFont.family
            font.pixelSize: 11
            color: Ink.textPrimary
        }
        StepperFace {
            objectName: "stepperPlus"
            symbol: "plus"
            pointSize: 10
            frameWidth: 24
            frameHeight: 22
            onClicked: { if (root.step) root.step(0.25) }
        }
    }
}
