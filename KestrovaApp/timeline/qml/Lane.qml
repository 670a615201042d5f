import QtQuick
import QtQuick.Controls.Basic
import Kestrova.Timeline

// One row's lane: its background and a clip view for each clip of the row that
// meets the drawing window. Empty lane space takes no click.
Rectangle {
    id: lane
    required property var row
    required property var clipsModel
    property var gestures: null
    property var core: null
    property string toolMode: "select"
    property real originX: 0
    // Content x of the drawing window's start, and its width.
    property real windowStart: 0
    property real windowWidth: 0
    property real trackH: 58
    objectName: "lane:" + row.id
    color: Qt.rgba(0, 0, 0, 0.15)

    // The one context menu of the lane's clips, filled for the clip it opens on.
    property string menuClip: ""
    property var menuEntries: []
    function openMenu(view, clipId, kind, position) {
        if (!gestures) return
        menuClip = clipId
        menuEntries = gestures.menuEntries(kind)
        const at = view.mapToItem(lane, position.x, position.y)
        menu.popup(lane, at.x, at.y)
    }

    // Views sit relative to the drawing window's start, which moves in 60-point
    // steps; scrolling moves this one strip, not every view, and every offset stays
    // small enough to be exact whatever the scene graph's precision.
    Item {
        id: strip
        x: lane.windowStart - lane.originX
        height: lane.height

        // Narrow bodies (too narrow for a title, pictures or handles) are painted
        // here, one layer for the lane, under the views of the wider clips; the
        // pointer reaches them through the clip each point is on.
        NarrowBodiesItem {
            id: bodies
            objectName: "narrowBodies:" + lane.row.id
            // On whole pixels of the lane, so the picture is never resampled.
            x: Math.round(strip.x) - strip.x
            y: 5
            width: lane.windowWidth
            height: lane.trackH - 10
            clipsModel: lane.clipsModel
            gestures: lane.gestures
            windowStart: lane.windowStart
            parentX: strip.x
            visible: count > 0

            HoverHandler {
                cursorShape: lane.toolMode === "razor" ? Qt.CrossCursor : Qt.ArrowCursor
                onPointChanged: {
                    if (!hovered || !lane.gestures) return
                    const hit = bodies.clipAt(point.position.x, point.position.y)
                    if (hit.clipId !== undefined) lane.gestures.hoverAt(point.position.x - hit.left)
                }
            }
            TapHandler {
                objectName: "narrowTap:" + lane.row.id
                acceptedButtons: Qt.LeftButton
                onTapped: (eventPoint, button) => {
                    const hit = bodies.clipAt(point.position.x, point.position.y)
                    if (hit.clipId !== undefined && lane.gestures)
                        lane.gestures.clipClicked(hit.clipId, point.modifiers, eventPoint.pressTimestamp)
                }
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: {
                    const hit = bodies.clipAt(point.position.x, point.position.y)
                    if (hit.clipId !== undefined) lane.openMenu(bodies, hit.clipId, hit.kind, point.position)
                }
            }
            DragHandler {
                objectName: "narrowDrag:" + lane.row.id
                target: null
                dragThreshold: 3
                property real pressOrigin: 0
                // The clip under the press, for the whole drag.
                property string clipId: ""
                function dx() { return centroid.scenePosition.x - centroid.scenePressPosition.x + lane.originX - pressOrigin }
                function dy() { return centroid.scenePosition.y - centroid.scenePressPosition.y }
                onActiveChanged: {
                    if (active) {
                        pressOrigin = lane.originX
                        const hit = bodies.clipAt(centroid.pressPosition.x, centroid.pressPosition.y)
                        clipId = hit.clipId !== undefined && lane.gestures ? hit.clipId : ""
                        if (clipId !== "") lane.gestures.clipDragChanged(clipId, dx(), dy())
                    } else if (clipId !== "") {
                        const id = clipId
                        clipId = ""
                        lane.gestures.clipDragEnded(id, dx(), dy())
                    }
                }
                onCentroidChanged: if (active && clipId !== "") lane.gestures.clipDragChanged(clipId, dx(), dy())
            }
        }

        Repeater {
            objectName: "laneClips:" + lane.row.id
            model: lane.clipsModel
            delegate: ClipView {
                host: lane
            }
        }
    }

    Menu {
        id: menu
        objectName: "clipMenu:" + lane.row.id
        Instantiator {
            model: lane.menuEntries
            delegate: MenuItem {
                required property string modelData
                objectName: "clipMenuItem:" + modelData
                text: modelData
                onTriggered: lane.gestures.menuAction(lane.menuClip, modelData)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
