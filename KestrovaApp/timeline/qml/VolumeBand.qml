import QtQuick

// An audio clip's level line with its fade ramps, the level label while the clip
// is the primary selection or a band drag runs, the strip that drags the level
// and the two fade handles. Its numbers come from the gestures.
Item {
    id: band
    required property var clipView
    objectName: "volumeBand:" + clipView.clipId
    readonly property var gestures: clipView.gestures
    readonly property var g: gestures.bandGeometry(clipView.volumeDb, clipView.fadeIn, clipView.fadeOut, width, height,
                                                   clipView.pxPerSec)
    readonly property bool active: (gestures.baseRevision, gestures.bandActive(clipView.clipId))
    readonly property bool shown: (gestures.baseRevision, clipView.primary || gestures.bandShown(clipView.clipId))

    // The line: a ramp up from the bottom for each fade, flat at the level between.
    Item {
        id: line
        objectName: "volumeLine:" + band.clipView.clipId
        anchors.fill: parent
        readonly property color ink: Qt.rgba(1, 0.78, 0.28, band.active ? 1 : band.shown ? 0.95 : 0.8)
        readonly property real thickness: band.active ? 2.5 : 2
        readonly property real flatFrom: band.g.fadeInWidth
        readonly property real flatTo: Math.max(band.g.fadeInWidth, band.width - band.g.fadeOutWidth)
        readonly property real rise: band.height - band.g.lineY

        Rectangle {
            objectName: "volumeRampIn:" + band.clipView.clipId
            visible: band.clipView.fadeIn > 0
            x: 0
            y: band.height - height / 2
            width: Math.hypot(line.flatFrom, line.rise)
            height: line.thickness
            transformOrigin: Item.Left
            rotation: -Math.atan2(line.rise, line.flatFrom) * 180 / Math.PI
            antialiasing: true
            color: line.ink
        }
        Rectangle {
            objectName: "volumeFlat:" + band.clipView.clipId
            x: band.clipView.fadeIn > 0 ? line.flatFrom : 0
            y: band.g.lineY - height / 2
            width: (band.clipView.fadeOut > 0 ? line.flatTo : band.width) - x
            height: line.thickness
            antialiasing: false
            color: line.ink
        }
        Rectangle {
            objectName: "volumeRampOut:" + band.clipView.clipId
            visible: band.clipView.fadeOut > 0
            x: line.flatTo
            y: band.g.lineY - height / 2
            width: Math.hypot(band.width - line.flatTo, line.rise)
            height: line.thickness
            transformOrigin: Item.Left
            rotation: Math.atan2(line.rise, band.width - line.flatTo) * 180 / Math.PI
            antialiasing: true
            color: line.ink
        }
    }
    Rectangle {
        objectName: "volumeLabel:" + band.clipView.clipId
        visible: band.shown
        x: band.g.labelX
        y: band.g.labelY
        width: label.implicitWidth + 8
        height: label.implicitHeight + 3
        radius: 3
        color: Qt.rgba(0, 0, 0, 0.7)
        Text {
            id: label
            objectName: "volumeLabelText:" + band.clipView.clipId
            x: 4
            y: 1.5
            text: band.g.labelText
            font.pixelSize: 9
            font.weight: Font.DemiBold
            font.family: "monospace"
            color: "white"
        }
    }
    Item {
        objectName: "volumeGrab:" + band.clipView.clipId
        x: band.g.stripX
        y: band.g.stripY
        width: band.g.stripWidth
        height: 22
        HoverHandler { cursorShape: Qt.SizeVerCursor }
        DragHandler {
            objectName: "volumeDrag:" + band.clipView.clipId
            target: null
            dragThreshold: 1
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            function dy() { return centroid.scenePosition.y - centroid.scenePressPosition.y }
            onActiveChanged: {
                if (active) band.gestures.volumeChange(band.clipView.clipId, dy())
                else band.gestures.volumeEnded()
            }
            onCentroidChanged: if (active) band.gestures.volumeChange(band.clipView.clipId, dy())
        }
    }
    FadeHandle {
        clipView: band.clipView
        edge: 0
        x: band.g.fadeInWidth - 8.5
        y: band.g.lineY - 8.5
    }
    FadeHandle {
        clipView: band.clipView
        edge: 1
        x: Math.max(band.g.fadeInWidth, band.width - band.g.fadeOutWidth) - 8.5
        y: band.g.lineY - 8.5
    }
}
