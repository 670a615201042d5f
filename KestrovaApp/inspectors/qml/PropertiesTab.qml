import QtQuick
import Kestrova.UiKit

// The inspector of the selected clip. Until it is built it says what will be here.
Column {
    objectName: "propertiesTab"
    property var editor
    spacing: 6
    Text {
        text: "Properties"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }
    Text {
        width: parent.width
        text: "Select a clip to adjust its transform, look, speed and sound."
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
