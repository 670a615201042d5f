import QtQuick
import Kestrova.UiKit
import Kestrova.Timeline

// The timeline's body: the fixed column of track headers and, beside it, the
// horizontally scrolling content with the ruler, one lane per row, the drop
// ghost, the playhead, the collaborators' marks and the marker flags. Rows do
// not scroll vertically.
Item {
    id: root
    objectName: "timeline"
    required property var editor
    required property var timeline
    readonly property var core: editor.core
    readonly property var layoutState: editor.layout
    readonly property real rulerH: layoutState.rulerH
    readonly property real gutterW: layoutState.gutterW
    readonly property real trackH: layoutState.trackH
    readonly property real pxPerSec: core.pxPerSec
    readonly property alias scroller: scroller
    readonly property alias dropper: dropper

    TimelineDropController {
        id: dropper
        objectName: "timelineDropper"
        timeline: root.timeline
    }

    function fill(colour, opacity) { return Qt.rgba(colour.r, colour.g, colour.b, opacity) }

    onWidthChanged: timeline.availableWidth = width
    Component.onCompleted: timeline.availableWidth = width

    // The header column.
    Rectangle {
        id: headers
        objectName: "trackHeaders"
        width: root.gutterW
        height: root.height
        color: root.fill(Ink.bgPanel, 0.8)
        Column {
            y: root.rulerH
            width: parent.width
            Repeater {
                model: root.timeline.rows
                delegate: Column {
                    required property var modelData
                    width: headers.width
                    TrackHeader {
                        width: headers.width
                        height: root.trackH
                        row: modelData
                    }
                    Rectangle {
                        width: headers.width
                        height: 1
                        color: Ink.divider
                    }
                }
            }
        }
    }
    Rectangle {
        x: root.gutterW
        width: 1
        height: root.height
        color: Ink.divider
    }

    TimelineScroller {
        id: scroller
        x: root.gutterW + 1
        width: Math.max(root.width - root.gutterW - 1, 0)
        height: root.height
        documentWidth: root.timeline.contentWidth

        // The ruler band, its ticks for the drawing window only, and scrubbing.
        Rectangle {
            objectName: "rulerBand"
            width: scroller.width
            height: root.rulerH
            color: root.fill(Ink.bgPanel, 0.8)
        }
        RulerItem {
            objectName: "ruler"
            x: root.timeline.drawStart - scroller.originX
            width: root.timeline.drawWidth
            height: root.rulerH
            pxPerSec: root.pxPerSec
            windowStart: root.timeline.drawStart
        }
        MouseArea {
            objectName: "rulerScrub"
            width: scroller.width
            height: root.rulerH
            preventStealing: true
            onPressed: (mouse) => root.timeline.scrubAt(mouse.x + scroller.originX)
            onPositionChanged: (mouse) => { if (pressed) root.timeline.scrubAt(mouse.x + scroller.originX) }
        }

        // The lanes.
        Column {
            y: root.rulerH
            width: scroller.width
            Repeater {
                model: root.timeline.rows
                delegate: Column {
                    required property var modelData
                    required property int index
                    width: scroller.width
                    Lane {
                        width: scroller.width
                        height: root.trackH
                        row: modelData
                        clipsModel: root.timeline.laneModels[index]
                        originX: scroller.originX
                        windowStart: root.timeline.drawStart
                        windowWidth: root.timeline.drawWidth
                        trackH: root.trackH
                        gestures: root.timeline.gestures
                        core: root.core
                        toolMode: root.editor.timelineUi.toolMode
                    }
                    Rectangle {
                        width: scroller.width
                        height: 1
                        color: Ink.divider
                    }
                }
            }
        }

        // Where a dragged media item would land.
        GhostClip {
            dropper: root.dropper
            originX: scroller.originX
            windowStart: root.timeline.drawStart
            windowWidth: root.timeline.drawWidth
        }

        Rectangle {
            objectName: "playhead"
            enabled: false
            x: root.core.playhead * root.pxPerSec - scroller.originX
            width: 1.5
            height: scroller.height
            color: Ink.playhead
        }

        Repeater {
            objectName: "peerOverlays"
            model: root.timeline.peers
            delegate: PeerOverlay {
                required property var modelData
                peer: modelData
                width: scroller.width
                height: scroller.height
                pxPerSec: root.pxPerSec
                originX: scroller.originX
                rulerH: root.rulerH
            }
        }

        Repeater {
            objectName: "markerFlags"
            model: root.timeline.markers
            delegate: MarkerFlag {
                required property var modelData
                marker: modelData
                timeline: root.timeline
                editor: root.editor
                x: modelData.time * root.pxPerSec - 5 - scroller.originX
                y: 0
                height: root.rulerH
            }
        }

        // Media tiles dropped on the content; the dragged item comes from the
        // editor, never from the dropped text.
        DropArea {
            objectName: "timelineDrop"
            width: scroller.width
            height: scroller.height
            keys: ["text/plain"]
            onEntered: (drag) => {
                if (!dropper.validateDrop(drag.keys)) {
                    drag.accepted = false
                    return
                }
                dropper.dropEntered(drag.x + scroller.originX, drag.y)
            }
            onPositionChanged: (drag) => {
                dropper.dropUpdated(drag.x + scroller.originX, drag.y)
                drag.accept(Qt.CopyAction)
            }
            onExited: dropper.dropExited()
            onDropped: (drop) => {
                dropper.performDrop(drop.x + scroller.originX, drop.y)
                drop.accept(Qt.CopyAction)
            }
        }

        HoverHandler {
            id: hover
            objectName: "timelineHover"
            onPointChanged: if (hovered) root.timeline.hoverAt(point.position.x + scroller.originX)
            onHoveredChanged: if (!hovered) root.timeline.hoverLeft()
        }
    }

    ScrollHook {
        scroller: scroller
        onFound: (view) => root.timeline.scrollViewFound(view)
        onScroll: (x) => root.timeline.scrolledTo(x)
    }

    // Shown exactly while the timeline holds no clip; centred on the lanes.
    Column {
        objectName: "emptyTimelineHint"
        visible: root.timeline.showEmptyHint
        enabled: false
        x: root.gutterW + (root.width - root.gutterW - width) / 2
        y: (root.height - height) / 2
        spacing: 8
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "film.stack"
            size: 24
            color: Ink.textMuted
            opacity: 0.45
        }
        Text {
            objectName: "emptyTimelineText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Drag media here to start building your timeline"
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
}
