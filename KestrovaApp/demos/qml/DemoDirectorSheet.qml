import QtQuick
import Kestrova.UiKit

// The Demo Director sheet. Until the demo maker is built it only offers to close.
Rectangle {
    id: sheet
    objectName: "demoDirectorSheet"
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
            text: "Demo Director"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            width: parent.width
            text: "Plan and render a product demo from a source repository."
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
    Btn {
        objectName: "demoDirectorSheetClose"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        title: "Close"
        kind: BtnKind.Secondary
        onAction: sheet.close()
    }
}
