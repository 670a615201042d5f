import QtQuick
import Kestrova.UiKit

// The project's resolution, frame rate and background. Until it is built it says
// what will be here.
Column {
    objectName: "canvasTab"
    property var editor
    spacing: 6
    Text {
        text: "Canvas"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }
    Text {
        width: parent.width
        text: "Resolution, frame rate and background colour of the project."
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
