import QtQuick
import Kestrova.UiKit

// Minus, the value text, plus. It holds no value: the owner gives the text and the
// two limit flags and handles the presses.
Rectangle {
    id: root

    property string valueText
    property bool atMin: false
    property bool atMax: false
    readonly property alias minusButton: minus
    readonly property alias plusButton: plus
    readonly property alias valueLabel: value

    signal dec()
    signal inc()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    radius: 7
    color: Ink.bgHover
    border.color: Ink.border
    border.width: 1

    Row {
        id: row
        spacing: 0

        StepperFace {
            id: minus
            objectName: root.objectName + "Minus"
            symbol: "minus"
            pointSize: 11
            frameWidth: 28
            frameHeight: 26
            enabled: !root.atMin
            onClicked: root.dec()
        }
        Text {
            id: value
            objectName: root.objectName + "Value"
            width: 48
            height: 26
            text: root.valueText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
            color: Ink.textPrimary
        }
        StepperFace {
            id: plus
            objectName: root.objectName + "Plus"
            symbol: "plus"
            pointSize: 11
            frameWidth: 28
            frameHeight: 26
            enabled: !root.atMax
            onClicked: root.inc()
        }
    }
}
