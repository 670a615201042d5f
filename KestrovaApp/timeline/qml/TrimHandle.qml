import QtQuick

// A trim handle at one edge of a clip: 6 points wide, visible on the primary
// selection, invisible yet live on the others. Its drag takes the pointer before
// the clip's own and keeps it.
Item {
    id: handle
    required property var clipView
    required property bool leading
    objectName: (leading ? "trimLeft:" : "trimRight:") + clipView.clipId
    width: 6

    // Drawn on the primary selection only; the handle takes the pointer either way.
    Rectangle {
        visible: handle.clipView.primary
        anchors.fill: parent
        antialiasing: false
        color: Qt.rgba(1, 1, 1, 0.5)
    }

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
