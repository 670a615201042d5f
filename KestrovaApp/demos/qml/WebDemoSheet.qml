import QtQuick
import Kestrova.UiKit

// The Web Demo sheet. Until the demo maker is built it only offers to close.
Rectangle {
    id: sheet
    objectName: "webDemoSheet"
    property var controller

    signal close()

    implicitWidth: 480
    implicitHeight: 200
    radius: 12
    color: Ink.bgPanel
    border.color: Ink.border

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Text {
            text: "Web Demo"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            width: parent.width
            text: "Turn a public web site into an animated demo."
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
    Btn {
        objectName: "webDemoSheetClose"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        title: "Close"
        kind: BtnKind.Secondary
        onAction: sheet.close()
    }
}
