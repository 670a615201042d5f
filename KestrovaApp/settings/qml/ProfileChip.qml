import QtQuick
import Kestrova.UiKit

// One labelled fact of the profile: a symbol, a small title and the value, all in
// the danger ink when `warning` is set.
Rectangle {
    id: root

    property string title
    property string value
    property string icon
    property bool warning: false
    readonly property alias valueLabel: valueText
    readonly property alias symbol: symbolIcon

    implicitWidth: Math.max(126, row.implicitWidth + 24)
    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: Ink.bgInput
    border.color: Ink.border
    border.width: 1

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Icon {
            id: symbolIcon
            objectName: root.objectName + "Icon"
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 14
            color: root.warning ? Ink.danger : Ink.textSecondary
        }
        Column {
            spacing: 2
            Text {
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.weight: Font.DemiBold
                font.letterSpacing: 0.6
                color: Ink.textMuted
            }
            Text {
                id: valueText
                objectName: root.objectName + "Value"
                text: root.value
                textFormat: Text.PlainText
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.Medium
                color: root.warning ? Ink.danger : Ink.textPrimary
            }
        }
    }
}
