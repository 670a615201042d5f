import QtQuick
import Kestrova.UiKit

// The Collab tab's content. Until its view is built it says what will be here.
Column {
    objectName: "collabTab"
    property var editor
    spacing: 6
    Text {
        text: "Collab"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }
    Text {
        width: parent.width
        text: "Live sessions with collaborators appear here."
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
