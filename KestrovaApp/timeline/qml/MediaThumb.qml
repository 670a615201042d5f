import QtQuick
import Kestrova.UiKit
import Kestrova.Timeline

// One tile of the media bin: a 16:9 poster (first thumbnail, or the kind's
// symbol), the duration or "IMAGE" badge, and the name on one line. Dragging it,
// from anywhere on it, is its only gesture: past the platform's drag distance it
// tells the bin (beginDrag) and then carries the item's id as text in a drag
// picture that follows the pointer across the window.
Item {
    id: tile
    required property string itemId
    required property string name
    required property string symbol
    required property string badge
    required property string kind
    readonly property bool isImage: kind === "image"
    required property var poster
    required property bool hasPoster

    signal beginDrag()
    signal endDrag()

    // A tile that goes away mid-drag (the search changed) still ends its drag.
    Component.onDestruction: if (area.dragging) tile.endDrag()

    // The drag picture, made when a drag starts.
    property Item dragProxy: null
    implicitHeight: column.height

    Column {
        id: column
        width: tile.width
        spacing: 5

        MediaPosterItem {
            id: posterView
            objectName: "tilePoster"
            width: tile.width
            height: tile.width * 9 / 16
            radius: 6
            fillColor: Qt.rgba(0, 0, 0, 0.5)
            image: tile.poster
            borderColor: Qt.rgba(1, 1, 1, 0.08)
            borderWidth: 1

            Icon {
                objectName: "tileSymbol"
                anchors.centerIn: parent
                visible: !tile.hasPoster
                name: tile.symbol
                size: 18
                color: Ink.textMuted
            }
            Rectangle {
                objectName: "tileBadge"
                visible: tile.badge !== ""
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 4
                width: badgeText.implicitWidth + 8
                height: badgeText.implicitHeight + 4
                radius: 4
                color: Qt.rgba(0, 0, 0, tile.isImage ? 0.55 : 0.65)
                Text {
                    id: badgeText
                    objectName: "tileBadgeText"
                    anchors.centerIn: parent
                    text: tile.badge
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: tile.isImage ? 8 : 9
                    font.weight: tile.isImage ? Font.DemiBold : Font.Medium
                    font.family: tile.isImage ? Qt.application.font.family : "monospace"
                }
            }
        }
        Text {
            objectName: "tileName"
            width: tile.width
            text: tile.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            font.pointSize: 7.875  // 10.5 pixels at 96 dots per inch; pixel sizes are whole
            color: Ink.textSecondary
    }
    }

    Component {
        id: proxyComponent
        MediaDragProxy {
            visible: false
            itemId: tile.itemId
            symbol: tile.symbol
            poster: tile.poster
            hasPoster: tile.hasPoster
        }
    }

    // The whole tile, gaps included, starts the drag.
    MouseArea {
        id: area
        objectName: "tileDragArea"
        anchors.fill: parent
        preventStealing: true
        property point pressedAt
        property bool dragging: false
        // A drag cancelled with Escape stays over until the button is let go.
        property bool spent: false

        function sceneAt(mouse) { return area.mapToItem(null, mouse.x, mouse.y) }
        function finish(dropped) {
            if (!dragging) return
            dragging = false
            spent = true
            const proxy = tile.dragProxy
            if (proxy) {
                if (dropped && proxy.Drag.active) proxy.Drag.drop()
                else if (proxy.Drag.active) proxy.Drag.cancel()
                proxy.stop()
            }
            tile.endDrag()
        }

        onPressed: (mouse) => {
            pressedAt = Qt.point(mouse.x, mouse.y)
            spent = false
        }
        onPositionChanged: (mouse) => {
            if (spent) return
            if (!dragging) {
                const far = Qt.styleHints.startDragDistance
                if (Math.abs(mouse.x - pressedAt.x) < far && Math.abs(mouse.y - pressedAt.y) < far) return
                dragging = true
                tile.beginDrag()
                escapeCatcher.forceActiveFocus()
                if (!tile.dragProxy) tile.dragProxy = proxyComponent.createObject(tile)
                tile.dragProxy.start(tile.Window.contentItem, sceneAt(mouse))
                return
            }
            if (tile.dragProxy) tile.dragProxy.moveTo(sceneAt(mouse))
        }
        onReleased: finish(true)
        onCanceled: finish(false)
    }
    Item {
        id: escapeCatcher
        Keys.onEscapePressed: (event) => {
            event.accepted = area.dragging
            area.finish(false)
        }
    }
}
