import QtQuick
import Kestrova.UiKit

// A titled group of rows: a hairline, the header with its optional symbol and
// action button, then the rows 11 apart. `action` runs once per click of the
// button, which shows only when `actionLabel` is set.
Column {
    id: root
    property string title
    property string symbol
    property string actionLabel
    property var action: null
    default property alias content: rows.data

    width: parent ? parent.width : implicitWidth
    spacing: 0

    Item { width: 1; height: 18 }
    Rectangle {
        width: root.width
        height: 1
        color: Ink.divider
        opacity: 0.55
    }
    Item { width: 1; height: 14 }
    Item {
        id: header
        width: root.width
        height: Math.max(titleText.implicitHeight, button.visible ? button.height : 0, 14)
        Item {
            id: symbolBox
            objectName: "sectionSymbol"
            visible: root.symbol !== ""
            width: visible ? 14 : 0
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                name: root.symbol
                size: 11
                color: Ink.textSecondary
            }
        }
        Text {
            id: titleText
            objectName: "sectionTitle"
            x: symbolBox.visible ? symbolBox.width + 7 : 0
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 1.2
            color: Ink.textMuted
        }
        Rectangle {
            id: button
            objectName: "sectionAction"
            visible: root.actionLabel !== ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: buttonText.implicitWidth + 16
            height: buttonText.implicitHeight + 6
            radius: height / 2
            color: Ink.bgInput
            border.color: Ink.border
            border.width: 1
            Text {
                id: buttonText
                anchors.centerIn: parent
                text: root.actionLabel
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Ink.textSecondary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: { if (root.action) root.action() }
            }
            PointerOnHover {}
        }
    }
    Item { width: 1; height: 12 }
    Column {
        id: rows
        width: root.width
        spacing: 11
    }
}
