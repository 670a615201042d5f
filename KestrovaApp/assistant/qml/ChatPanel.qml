import QtQuick
import Kestrova.UiKit

// The assistant panel on the right of the editor. Until it is built it says what
// will be here.
Item {
    objectName: "chatPanel"
    property var editor

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6
        Text {
            text: "Assistant"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            width: parent.width
            text: "Ask the assistant to edit, caption or find moments in your cut."
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
}
