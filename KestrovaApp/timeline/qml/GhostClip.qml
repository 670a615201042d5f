import QtQuick
import Kestrova.Timeline

// Where a dragged media item would land: the item's filmstrip (or, for sound,
// its waveform) over its whole length on a dark body, a dashed white edge, the
// whole at 80 %. It follows the pointer unsnapped and takes no pointer events.
Item {
    id: ghost
    objectName: "dropGhost"
    required property var dropper
    // Content x of the view's left edge, and the drawing window.
    property real originX: 0
    property real windowStart: 0
    property real windowWidth: 0

    readonly property rect body: dropper.ghostRect
    readonly property bool audio: dropper.ghostIsAudio

    visible: dropper.ghostVisible
    enabled: false
    opacity: 0.8
    x: body.x - originX
    y: body.y
    width: body.width
    height: body.height

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: ghost.audio ? Qt.rgba(0.15, 0.15, 0.15, 1) : Qt.rgba(0.17, 0.17, 0.17, 1)
    }
    Item {
        anchors.fill: parent
        clip: true
        Loader {
            active: ghost.visible && !ghost.audio
            sourceComponent: FilmstripItem {
                objectName: "ghostFilmstrip"
                x: visibleStart
                width: visibleWidth
                height: ghost.height
                source: ghost.dropper.ghostSource
                sourceIn: 0
                span: ghost.dropper.ghostSpan
                clipX: ghost.body.x
                clipWidth: ghost.body.width
                visMinX: ghost.windowStart
                visMaxX: ghost.windowStart + ghost.windowWidth
                stripHeight: ghost.height
            }
        }
        Loader {
            active: ghost.visible && ghost.audio
            sourceComponent: WaveformItem {
                objectName: "ghostWaveform"
                x: visibleStart
                y: 15
                width: visibleWidth
                height: Math.max(ghost.height - 16, 8)
                samples: ghost.dropper.ghostSamples
                clipX: ghost.body.x
                clipWidth: ghost.body.width
                visMinX: ghost.windowStart
                visMaxX: ghost.windowStart + ghost.windowWidth
                volumeDb: 0
            }
        }
    }
    DashedOutlineItem {
        anchors.fill: parent
        radius: 6
        lineWidth: 1.5
        dash: 5
        color: Qt.rgba(1, 1, 1, 0.9)
    }
}
