import QtQuick

// A fade handle where the level line meets a ramp: a 7-point square with a hit
// area 5 points larger on every side. Edge 0 is the fade in.
Item {
    id: handle
    required property var clipView
    required property int edge
    objectName: (edge === 0 ? "fadeIn:" : "fadeOut:") + clipView.clipId
    width: 17
    height: 17

    Rectangle {
        x: 5
        y: 5
        width: 7
        height: 7
        antialiasing: false
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.4)
        border.width: 0.5
    }
    DragHandler {
        objectName: (handle.edge === 0 ? "fadeInDrag:" : "fadeOutDrag:") + handle.clipView.clipId
        target: null
        dragThreshold: 1
        grabPermissions: PointerHandler.CanTakeOverFromAnything
        function dx() { return centroid.scenePosition.x - centroid.scenePressPosition.x }
        onActiveChanged: {
            if (active) handle.clipView.gestures.fadeChange(handle.clipView.clipId, handle.edge, dx())
            else handle.clipView.gestures.fadeEnded()
        }
        onCentroidChanged: if (active) handle.clipView.gestures.fadeChange(handle.clipView.clipId, handle.edge, dx())
    }
}
