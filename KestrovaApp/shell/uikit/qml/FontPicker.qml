import QtQuick
import Kestrova.UiKit
import QtQuick.Templates as T

// A searchable picker of the installed font families; the empty name stands for
// the system font. A chosen row comes out through selectedEdited for the caller
// to write back to `selected`, and closes the list.
Rectangle {
    id: root

    property string selected
    property bool open: false
    property string query
    property var families: UiKit.fontFamilies
    readonly property string label: selected === "" ? "System" : selected
    readonly property var filtered: UiKit.filterFontFamilies(families, query)
    readonly property alias labelText: labelText
    readonly property alias popup: popup
    readonly property alias list: list
    readonly property alias search: searchInput

    signal selectedEdited(string family)

    implicitWidth: labelText.implicitWidth + 4 + chevron.width + 20
    implicitHeight: Math.max(labelText.implicitHeight, chevron.height) + 14
    radius: 7
    color: Ink.bgHover
    border.color: Ink.border
    border.width: 1

    onOpenChanged: open ? popup.open() : popup.close()

    Text {
        id: labelText
        x: 10
        width: root.width - 20 - 4 - chevron.width
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        font.family: root.selected === "" ? Qt.application.font.family : root.selected
        font.pixelSize: 12
        color: Ink.textPrimary
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Icon {
        id: chevron
        x: root.width - 10 - width
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.up.chevron.down"
        size: 9
        color: Ink.textMuted
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.open = !root.open
    }
    PointerOnHover {}

    T.Popup {
        id: popup
        y: root.height + 4
        width: 240
        padding: 8
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        onClosed: root.open = false
        implicitHeight: column.implicitHeight + topPadding + bottomPadding

        background: Rectangle {
            color: Ink.bgPanel
            radius: 8
            border.color: Ink.border
            border.width: 1
        }
        contentItem: Column {
            id: column
            spacing: 8

            Rectangle {
                width: column.width
                height: searchInput.implicitHeight + 12
                radius: 7
                color: Ink.bgInput
                border.color: Ink.border
                border.width: 1

                Icon {
                    id: glass
                    x: 9
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 11
                    color: Ink.textMuted
                }
                TextInput {
                    id: searchInput
                    x: glass.x + glass.width + 6
                    width: parent.width - x - 9
                    anchors.verticalCenter: parent.verticalCenter
                    clip: true
                    text: root.query
                    font.pixelSize: 12
                    color: Ink.textPrimary
                    selectionColor: Ink.textMuted
                    onTextEdited: root.query = text

                    Text {
                        anchors.fill: parent
                        visible: searchInput.text.length === 0
                        text: "Search fonts"
                        font: searchInput.font
                        color: Ink.textMuted
                    }
                }
            }
            Item {
                width: column.width
                height: 280

                ListView {
                    id: list
                    anchors.fill: parent
                    clip: true
                    spacing: 1
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.filtered

                    delegate: FontPickerRow {
                        required property string modelData
                        width: ListView.view.width
                        family: modelData
                        selected: modelData === root.selected
                        onAction: {
                            root.selectedEdited(modelData);
                            root.open = false;
                        }
                    }
                }
                // Where the visible rows lie in the whole list.
                Rectangle {
                    visible: list.contentHeight > list.height
                    x: list.width - width - 1
                    y: list.visibleArea.yPosition * list.height
                    width: 3
                    height: Math.max(list.visibleArea.heightRatio * list.height, 12)
                    radius: 1.5
                    color: Ink.textMuted
                    opacity: 0.6
                }
            }
        }
    }
}
