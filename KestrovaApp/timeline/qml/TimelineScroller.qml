import QtQuick
import QtQuick.Controls.Basic as QQC

// A horizontal scroller that keeps its origin and the document's width as full
// double-precision numbers. Children place themselves at their content x less
// `originX`, so positions far into a long timeline stay exact to the point.
Item {
    id: scroller
    objectName: "timelineScroller"
    clip: true

    property real originX: 0
    property real documentWidth: width
    readonly property real maxOrigin: Math.max(documentWidth - width, 0)
    readonly property real barHeight: 8
    // Points one wheel notch moves when the device gives no pixel deltas.
    readonly property real notchPoints: 48

    // Moves the origin, held within the scrollable range; anything but a number is ignored.
    function scrollTo(x) {
        if (!isFinite(x)) return
        originX = Math.min(Math.max(x, 0), maxOrigin)
    }

    onOriginXChanged: {
        if (!isFinite(originX)) { originX = 0; return }
        if (originX < 0) originX = 0
    }

    WheelHandler {
        objectName: "timelineWheel"
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            const pixels = event.pixelDelta
            let delta = 0
            if (pixels.x !== 0 || pixels.y !== 0) {
                delta = pixels.x !== 0 ? pixels.x : pixels.y
            } else {
                const angle = event.angleDelta
                delta = (angle.x !== 0 ? angle.x : angle.y) / 120 * scroller.notchPoints
            }
            scroller.scrollTo(scroller.originX - delta)
            event.accepted = true
        }
    }

    QQC.ScrollBar {
        id: bar
        objectName: "timelineScrollBar"
        z: 100
        orientation: Qt.Horizontal
        policy: QQC.ScrollBar.AlwaysOn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: scroller.barHeight
        size: scroller.documentWidth > 0 ? Math.min(scroller.width / scroller.documentWidth, 1) : 1
        onPositionChanged: if (pressed) scroller.scrollTo(position * scroller.documentWidth)
        Binding on position {
            when: !bar.pressed
            value: scroller.documentWidth > 0 ? scroller.originX / scroller.documentWidth : 0
        }
    }
}
