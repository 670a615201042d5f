import QtQuick
import Kestrova.UiKit

// The preview of the cut. Until playback is built it shows a black stage.
Rectangle {
    objectName: "previewStage"
    property var editor
    color: "black"

    Text {
        anchors.centerIn: parent
        text: "Preview"
        font.pixelSize: 13
        color: Ink.textMuted
    }
}
