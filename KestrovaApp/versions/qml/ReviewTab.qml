import QtQuick
import Kestrova.UiKit

// The Review tab's content. Until its view is built it says what will be here.
Column {
    objectName: "reviewTab"
    property var editor
    spacing: 6
    Text {
        text: "Review"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }
    Text {
        width: parent.width
        text: "Review links and client comments appear here."
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
