import QtQuick
import QtQuick.Controls.Basic
import Kestrova.UiKit

// One button per tab of the left panel, sharing the width; the selected tab's
// symbol is bright and underlined.
Rectangle {
    id: strip
    objectName: "tabStrip"
    required property var controller

    readonly property var tabs: [
        { name: "media", symbol: "film.stack", help: "Media" },
        { name: "review", symbol: "bubble.left.and.text.bubble.right", help: "Review" },
        { name: "versions", symbol: "arrow.triangle.branch", help: "Versions" },
        { name: "collab", symbol: "person.2", help: "Collab" },
        { name: "properties", symbol: "slider.horizontal.3", help: "Properties" },
        { name: "canvas", symbol: "photo", help: "Canvas" }
    ]

    implicitHeight: 13 + 20
    color: Qt.rgba(Ink.bgInput.r, Ink.bgInput.g, Ink.bgInput.b, 0.5)

    Row {
        anchors.fill: parent

        Repeater {
            model: strip.tabs

            Item {
                id: button
                required property var modelData
                required property int index
                readonly property string tabName: modelData.name
                readonly property string help: modelData.help
                readonly property bool selected: strip.controller.core.tab === tabName

                objectName: "tab:" + tabName
                width: strip.width / strip.tabs.length
                height: strip.height

                Icon {
                    anchors.centerIn: parent
                    name: button.modelData.symbol
                    size: 13
                    color: button.selected ? Ink.textPrimary : Ink.textMuted
                }
                Rectangle {
                    objectName: "tabUnderline:" + button.tabName
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 2
                    color: button.selected ? Qt.rgba(1, 1, 1, 0.85) : "transparent"
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: strip.controller.selectTab(button.tabName)
                    PointerOnHover {}
                }
                ToolTip.visible: area.containsMouse
                ToolTip.delay: 600
                ToolTip.text: help
            }
        }
    }
}
