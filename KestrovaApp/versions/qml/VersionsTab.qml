import QtQuick
import Kestrova.UiKit

// The Versions tab's content. Until its view is built it says what will be here.
Column {
    objectName: "versionsTab"
    property var editor
    spacing: 6
    Text {
        text: "Versions"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }
    Text {
        width: parent.width
        text: "Pending changes, commits and branches appear here."
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
