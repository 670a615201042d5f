import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// A small busy indicator followed by a caption in the muted ink.
Row {
    id: root

    property string caption
    property real pointSize: 12
    readonly property alias label: captionText

    spacing: 6

    BusyIndicator {
        anchors.verticalCenter: parent.verticalCenter
        running: root.visible
        implicitWidth: 14
        implicitHeight: 14
        padding: 0
    }
    Text {
        id: captionText
        anchors.verticalCenter: parent.verticalCenter
        text: root.caption
        textFormat: Text.PlainText
        font.pixelSize: root.pointSize
        color: Ink.textMuted
    }
}
