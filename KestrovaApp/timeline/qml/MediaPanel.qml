import QtQuick
import QtQuick.Dialogs
import Kestrova.UiKit
import Kestrova.Timeline

// The media tab of the left panel: the Import button and two header symbols, the
// search field, then either the bin's own empty state (no media at all) or a
// two-column grid of tiles. Files dropped anywhere on it are imported; while a
// file drag is over it, it is outlined in dashes.
Item {
    id: root
    objectName: "mediaPanel"
    property var controller
    // Height the panel fills at least, so a file dropped below a short bin still lands.
    property real fillHeight: 0
    readonly property alias bin: binController

    width: parent ? parent.width : implicitWidth
    implicitWidth: 280
    implicitHeight: Math.max(column.height, fillHeight)
    height: implicitHeight

    MediaBinController {
        id: binController
        objectName: "mediaBin"
        editor: root.controller
        onOpenPanelRequested: (filters) => {
            openPanel.nameFilters = filters
            openPanel.open()
        }
    }

    FileDialog {
        id: openPanel
        objectName: "mediaOpenPanel"
        title: "Import"
        fileMode: FileDialog.OpenFiles
        onAccepted: binController.filesPicked(selectedFiles)
    }

    Column {
        id: column
        width: root.width
        spacing: 10

        // Header: Import, a spacer, two symbols without action.
        Item {
            width: column.width
            height: importButton.height
            Rectangle {
                id: importButton
                objectName: "importButton"
                width: importLabel.implicitWidth + 20
                height: importLabel.implicitHeight + 12
                radius: 7
                color: Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.6)
                border.color: Qt.rgba(1, 1, 1, 0.1)
                border.width: 1
                Row {
                    id: importLabel
                    anchors.centerIn: parent
                    spacing: 5
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus"
                        size: 11
                        color: Ink.textPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Import"
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: Ink.textPrimary
                    }
                }
                PointerOnHover {}
                TapHandler { onTapped: binController.importViaPanel() }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "square.grid.2x2"
                    size: 12
                    color: Ink.textPrimary
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.arrow.down"
                    size: 11
                    color: Ink.textMuted
                }
            }
        }

        // Search.
        Rectangle {
            width: column.width
            height: searchInput.implicitHeight + 14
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
                objectName: "mediaSearchField"
                anchors.left: glass.right
                anchors.leftMargin: 6
                anchors.right: parent.right
                anchors.rightMargin: 9
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                text: binController.mediaSearch
                font.pixelSize: 12
                color: Ink.textPrimary
                selectionColor: Ink.textMuted
                onTextEdited: binController.mediaSearch = text
                Text {
                    anchors.fill: parent
                    visible: searchInput.text === ""
                    text: "Search"
                    font.pixelSize: 12
                    color: Ink.textMuted
                }
            }
        }

        // The bin's own empty state: it follows the whole media list, not the search.
        Item {
            objectName: "mediaEmptyState"
            visible: !binController.hasMedia
            width: column.width
            height: visible ? emptyColumn.height + 28 : 0
            Column {
                id: emptyColumn
                x: 6
                y: 28
                width: parent.width - 12
                spacing: 10
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "tray.and.arrow.down"
                    size: 28
                    color: Ink.textMuted
                    opacity: 0.7
                }
                Text {
                    objectName: "mediaEmptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Drag media here"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Ink.textSecondary
                }
                Text {
                    objectName: "mediaEmptyMessage"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "or use Import. Then drag clips onto the timeline."
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(emptyMetrics.lineSpacing) + 2
                    font.pointSize: 7.875  // 10.5 pixels at 96 dots per inch; pixel sizes are whole
                    color: Ink.textMuted
                    FontMetrics { id: emptyMetrics; font.pointSize: 7.875 }
                }
            }
        }

        // Two flexible columns, 8 points apart, rows 10 apart. Every item has a
        // cell of the same size; only cells near the scrolled view build a tile.
        Grid {
            id: grid
            objectName: "mediaGrid"
            visible: binController.hasMedia
            columns: 2
            columnSpacing: 8
            rowSpacing: 10
            readonly property real cellWidth: Math.max((column.width - columnSpacing) / 2, 10)
            readonly property real cellHeight: cellWidth * 9 / 16 + 5 + Math.ceil(nameMetrics.height)
            FontMetrics { id: nameMetrics; font.pointSize: 7.875 }
            Repeater {
                objectName: "mediaTiles"
                model: binController.media
                delegate: Item {
                    id: cell
                    required property int index
                    required property string itemId
                    required property string name
                    required property string symbol
                    required property string badge
                    required property string kind
                    required property var poster
                    required property bool hasPoster
                    readonly property real rowTop: Math.floor(index / 2) * (grid.cellHeight + grid.rowSpacing)
                    width: grid.cellWidth
                    height: grid.cellHeight
                    Loader {
                        width: cell.width
                        active: cell.rowTop + cell.height >= root.viewTop - root.buildMargin
                                && cell.rowTop <= root.viewBottom + root.buildMargin
                        sourceComponent: MediaThumb {
                            objectName: "mediaTile:" + cell.itemId
                            width: cell.width
                            itemId: cell.itemId
                            name: cell.name
                            symbol: cell.symbol
                            badge: cell.badge
                            kind: cell.kind
                            poster: cell.poster
                            hasPoster: cell.hasPoster
                            onBeginDrag: binController.beginTileDrag(cell.itemId)
                            onEndDrag: binController.endTileDrag()
                        }
                    }
                }
            }
        }
    }

    // The scrolling view the panel sits in, if any, and the part of the grid it
    // shows, in the grid's points; without one every tile is built.
    property Item scrollHost: null
    readonly property real buildMargin: 200
    // Read grid.y and y so the offset follows the layout above the grid.
    readonly property real gridOffset: {
        if (!scrollHost) return 0
        void grid.y
        void root.y
        return grid.mapToItem(scrollHost.contentItem, 0, 0).y
    }
    readonly property real viewTop: scrollHost ? scrollHost.contentY - gridOffset : -Infinity
    readonly property real viewBottom: scrollHost ? viewTop + scrollHost.height : Infinity
    Component.onCompleted: {
        for (let p = root.parent; p; p = p.parent) {
            if (p.contentY !== undefined && p.contentItem !== undefined && p.flickableDirection !== undefined) {
                scrollHost = p
                return
            }
        }
    }

    // Files dropped on the panel; a tile's own drag carries no file list.
    DropArea {
        id: fileDrop
        objectName: "mediaFileDrop"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            drag.accept(Qt.CopyAction)
            binController.mediaDropTargeted = true
        }
        onExited: binController.mediaDropTargeted = false
        onDropped: (drop) => {
            binController.mediaDropTargeted = false
            binController.handleFileDrop(drop.urls)
            drop.accept(Qt.CopyAction)
        }
    }
    DashedOutlineItem {
        objectName: "mediaDropOutline"
        visible: binController.mediaDropTargeted
        enabled: false
        anchors.fill: parent
        anchors.margins: -4
        radius: 8
        lineWidth: 1.5
        dash: 5
        color: Qt.rgba(1, 1, 1, 0.45)
    }
}
