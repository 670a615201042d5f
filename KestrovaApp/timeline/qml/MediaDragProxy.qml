import QtQuick
import Kestrova.UiKit
import Kestrova.Timeline

// The picture a dragged media tile shows under the pointer: 104 by 58 points, the
// first thumbnail or the kind's symbol on white at 0.2, outlined in white. It
// carries the item's id as upper-case UUID text; drop areas read nothing else.
MediaPosterItem {
    id: proxy
    objectName: "mediaDragProxy"
    property string itemId
    property string symbol
    property var poster
    property bool hasPoster: false
    // What a drop is offered: the id as text.
    readonly property string payloadText: proxy.Drag.mimeData["text/plain"] ?? ""

    width: 104
    height: 58
    radius: 6
    image: proxy.poster
    fillColor: proxy.hasPoster ? "black" : Qt.rgba(1, 1, 1, 0.2)
    borderColor: Qt.rgba(1, 1, 1, 0.85)
    borderWidth: 1.5
    z: 1000000
    enabled: false

    Drag.dragType: Drag.Internal
    Drag.keys: ["text/plain"]
    Drag.mimeData: ({ "text/plain": proxy.itemId })
    Drag.hotSpot.x: width / 2
    Drag.hotSpot.y: height / 2

    Icon {
        anchors.centerIn: parent
        visible: !proxy.hasPoster
        name: proxy.symbol
        size: 20
        color: Ink.textMuted
    }

    // Lifted to the window's content so it can travel over every panel.
    function start(host, scenePoint) {
        const home = proxy.parent
        proxy.parent = host
        proxy.home = home
        moveTo(scenePoint)
        proxy.visible = true
        proxy.Drag.active = true
    }
    function moveTo(scenePoint) {
        proxy.x = scenePoint.x - proxy.Drag.hotSpot.x
        proxy.y = scenePoint.y - proxy.Drag.hotSpot.y
    }
    function stop() {
        proxy.Drag.active = false
        proxy.visible = false
        if (proxy.home) proxy.parent = proxy.home
    }
    property Item home: null
}
