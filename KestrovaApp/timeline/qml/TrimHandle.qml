import QtQuick

// A trim handle at one edge of a clip: 6 points wide, visible on the primary
// selection, invisible yet live on the others. Its drag takes the pointer before
// the clip's own and keeps it.
Rectangle {
    id: handle
    required property var clipView
    required property bool leading
    objectName: (leading ? "trimLeft:" : "trimRight:") + clipView.clipId
    width: 6
    antialiasing: false
    color: Qt.rgba(1, 1, 1, clipView.primary ? 0.5 : 0.001)

    HoverHandler { cursorShape: Qt.SizeHorCursor }
    DragHandler {
        objectName: (handle.leading ? "trimLeftDrag:" : "trimRightDrag:") + handle.clipView.clipId
        target: null
        dragThreshold: 2
        grabPermissions: PointerHandler.CanTakeOverFromAnything
        function dx() { return centroid.scenePosition.x - centroid.scenePressPosition.x }
        onActiveChanged: {
            if (active) handle.clipView.gestures.trimChange(handle.clipView.clipId, handle.leading, dx())
            else handle.clipView.gestures.trimEnded()
        }
        onCentroidChanged: if (active) handle.clipView.gestures.trimChange(handle.clipView.clipId, handle.leading, dx())
    }
}
