import QtQuick
import Kestrova.UiKit

// The export settings. Until export is built it only offers to close.
Rectangle {
    id: sheet
    objectName: "exportSheet"
    property var editor

    signal close()

    implicitWidth: 440
    implicitHeight: 180
    radius: 12
    color: Ink.bgPanel
    border.color: Ink.border

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Text {
            text: "Export"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            width: parent.width
            text: "Codec, resolution, frame rate and quality of the exported file."
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
    Btn {
        objectName: "exportSheetClose"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        title: "Close"
        kind: BtnKind.Secondary
        onAction: sheet.close()
    }
}
