import QtQuick
import Kestrova.UiKit

// A titled section: the upper-case title in small muted letters, then the content.
Column {
    id: root

    property string title
    default property alias content: body.data

    width: parent ? parent.width : implicitWidth
    spacing: 10

    Text {
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        color: Ink.textMuted
    }
    Column {
        id: body
        width: root.width
        spacing: 8
    }
}
