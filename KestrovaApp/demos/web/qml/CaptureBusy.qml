import QtQuick
import Kestrova.UiKit

// The capture phase: how far the capture is, and what it is doing.
Item {
    id: busy

    property real progress: 0
    property string label
    // Never empty, so a capture that has just begun still shows a sliver.
    readonly property real shown: Math.min(1, Math.max(progress, 0.05))

    Column {
        anchors.centerIn: parent
        spacing: 14

        Rectangle {
            objectName: "webDemoCaptureBar"
            property real value: busy.shown
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220
            height: 4
            radius: 2
            color: Ink.bgHover
            Rectangle {
                width: parent.width * parent.value
                height: parent.height
                radius: parent.radius
                color: Ink.textPrimary
            }
        }
        Text {
            objectName: "webDemoCaptureLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: busy.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Ink.textPrimary
        }
    }
}
