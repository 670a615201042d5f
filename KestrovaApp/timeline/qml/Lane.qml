import QtQuick

// One row's lane: its background and a plain body for each clip of the row that
// meets the drawing window. Empty lane space takes no click.
Rectangle {
    id: lane
    required property var row
    required property var clipsModel
    property real originX: 0
    // Content x of the drawing window's start.
    property real windowStart: 0
    property real trackH: 58
    objectName: "lane:" + row.id
    color: Qt.rgba(0, 0, 0, 0.15)

    // Bodies sit relative to the drawing window's start, which moves in 60-point
    // steps; scrolling moves this one strip, not every body, and every offset stays
    // small enough to be exact whatever the scene graph's precision.
    Item {
        id: strip
        x: lane.windowStart - lane.originX
        height: lane.height

        Repeater {
            objectName: "laneClips:" + lane.row.id
            model: lane.clipsModel
            delegate: Rectangle {
                required property string clipId
                required property real clipX
                required property real clipWidth
                required property string kind
                objectName: "clip:" + clipId
                x: clipX - lane.windowStart
                y: 5
                width: clipWidth
                height: lane.trackH - 10
                radius: 6
                antialiasing: false
                color: kind === "audio" ? Qt.rgba(0.16, 0.55, 0.42, 1)
                     : kind === "text" ? Qt.rgba(0.55, 0.36, 0.75, 1)
                     : kind === "image" ? Qt.rgba(0.72, 0.52, 0.20, 1)
                     : Qt.rgba(0.23, 0.42, 0.72, 1)
            }
        }
    }
}
