import QtQuick
import Kestrova.UiKit
import Kestrova.Timeline

// One clip on a lane: its body by kind (caption text, filmstrip, waveform or a
// plain gradient), the label strip, the selection and collaborator outlines, the
// trim handles and, on audio clips, the volume band. Clicks, drags and the menu
// go to the timeline's gestures; this view keeps nothing of its own.
Item {
    id: view
    required property string clipId
    required property real clipX
    required property real clipWidth
    required property string kind
    required property string name
    required property real start
    required property bool linked
    required property string clipText
    required property real volumeDb
    required property real fadeIn
    required property real fadeOut
    required property string mediaPath
    required property real sourceIn
    required property real span
    required property bool reverse
    required property var wave
    required property var host

    readonly property var gestures: host.gestures
    readonly property var core: host.core
    readonly property real pxPerSec: core ? core.pxPerSec : 70
    readonly property bool selected: gestures ? (gestures.selectionRevision, gestures.isSelected(clipId)) : false
    readonly property bool primary: gestures ? gestures.primaryId === clipId : false
    readonly property var peer: gestures ? (gestures.peersRevision, gestures.peerMark(clipId)) : ({})
    readonly property bool visual: kind === "video" || kind === "image"
    // Clips narrower than one tile keep only their plain body, so a zoomed-out
    // timeline of thousands of clips stays cheap to draw.
    readonly property bool roomy: clipWidth >= 24
    readonly property bool showsFilmstrip: visual && mediaPath !== "" && core && core.showThumbnails && roomy
    readonly property bool showsWaveform: kind === "audio" && core && core.showWaveforms
    readonly property bool blade: host.toolMode === "razor"
    readonly property real windowEnd: host.windowStart + host.windowWidth

    // The slide that animates a change of start; none while the clip is dragged.
    property real slide: 0
    property real shownStart: start
    onStartChanged: {
        const moved = (shownStart - start) * pxPerSec
        shownStart = start
        if (!gestures || !gestures.animatesMoves(clipId) || !isFinite(moved)) { slideBack.stop(); slide = 0; return }
        slide += moved
        slideBack.restart()
    }
    NumberAnimation on slide { id: slideBack; running: false; to: 0; duration: 250; easing.type: Easing.OutCubic }

    objectName: "clip:" + clipId
    // Captions are drawn over the pictures of their row, as the preview shows them,
    // whatever order splits and drops leave the clips in.
    z: kind === "text" ? 1 : 0
    x: clipX - host.windowStart + slide
    y: 5
    width: clipWidth
    height: host.trackH - 10

    // Clips narrower than a tile (text clips aside) draw one plain rectangle: a
    // zoomed-out timeline of thousands of clips stays cheap to draw.
    Loader {
        anchors.fill: parent
        sourceComponent: view.roomy || view.kind === "text" ? full : light
    }
    Component {
        id: light
        Rectangle {
            objectName: "clipPlain:" + view.clipId
            antialiasing: false
            color: view.kind === "audio" ? Qt.rgba(0.19, 0.19, 0.19, 1) : view.kind === "text" ? Qt.rgba(0.20, 0.20, 0.20, 1)
                 : Qt.rgba(0.26, 0.26, 0.26, 1)
            border.color: view.peer.color !== undefined ? view.peer.color
                        : view.selected ? Qt.rgba(1, 1, 1, 0.95) : Qt.rgba(1, 1, 1, 0.16)
            border.width: 1
        }
    }
    Component {
        id: full
        Item {
            Item {
                id: body
                objectName: "clipBody:" + view.clipId
                anchors.fill: parent
                // No clipping: every part keeps within the body by its own size, and clip
                // regions are costly to draw for thousands of clips.

                Rectangle {
                    anchors.fill: parent
                    antialiasing: false
                    color: view.kind === "text" ? Qt.rgba(0.20, 0.20, 0.20, 1)
                         : view.kind === "audio" ? Qt.rgba(0.15, 0.15, 0.15, 1) : Qt.rgba(0.17, 0.17, 0.17, 1)
                }

                // The content by kind: one of caption, filmstrip, gradient or waveform.
                Loader {
                    anchors.fill: parent
                    sourceComponent: view.kind === "text" ? caption
                                   : view.showsFilmstrip ? filmstrip
                                   : view.showsWaveform ? waveform : plain
                }
                Component {
                    id: caption
                    Text {
                        objectName: "clipCaption:" + view.clipId
                        text: view.clipText !== "" ? view.clipText : "Text"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.9)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                Component {
                    id: filmstrip
                    Rectangle {
                        objectName: "clipFilmstripBack:" + view.clipId
                        antialiasing: false
                        color: Qt.rgba(1, 1, 1, 0.16)
                        FilmstripItem {
                            objectName: "filmstrip:" + view.clipId
                            x: visibleStart
                            width: visibleWidth
                            height: body.height
                            source: view.mediaPath
                            sourceIn: view.sourceIn
                            span: view.span
                            reverse: view.reverse
                            clipX: view.clipX
                            clipWidth: view.clipWidth
                            visMinX: view.host.windowStart
                            visMaxX: view.windowEnd
                            stripHeight: body.height
                        }
                    }
                }
                Component {
                    id: plain
                    Rectangle {
                        objectName: "clipGradient:" + view.clipId
                        antialiasing: false
                        gradient: Gradient {
                            GradientStop { position: 0; color: view.visual ? Qt.rgba(0.30, 0.30, 0.30, 1) : Qt.rgba(0.22, 0.22, 0.22, 1) }
                            GradientStop { position: 1; color: view.visual ? Qt.rgba(0.22, 0.22, 0.22, 1) : Qt.rgba(0.16, 0.16, 0.16, 1) }
                        }
                    }
                }
                Component {
                    id: waveform
                    Item {
                        WaveformItem {
                            objectName: "waveform:" + view.clipId
                            x: visibleStart
                            y: 14
                            width: visibleWidth
                            height: Math.max(body.height - 14, 8)
                            samples: view.wave
                            clipX: view.clipX
                            clipWidth: view.clipWidth
                            visMinX: view.host.windowStart
                            visMaxX: view.windowEnd
                            volumeDb: view.volumeDb
                        }
                    }
                }

                // The label strip.
                Rectangle {
                    objectName: "clipLabel:" + view.clipId
                    width: parent.width
                    height: 14
                    antialiasing: false
                    color: Qt.rgba(0, 0, 0, 0.5)
                    Row {
                        visible: view.width > 16
                        x: 5
                        width: parent.width - 10
                        height: parent.height
                        spacing: 4
                        ClipSymbol {
                            objectName: "clipKindIcon:" + view.clipId
                            anchors.verticalCenter: parent.verticalCenter
                            name: view.kind === "text" ? "textformat" : view.kind === "audio" ? "waveform" : "film"
                            size: 8
                            color: Qt.rgba(1, 1, 1, 0.85)
                        }
                        Text {
                            objectName: "clipName:" + view.clipId
                            anchors.verticalCenter: parent.verticalCenter
                            text: view.name
                            width: Math.min(implicitWidth, Math.max(0, parent.width - 26))
                            elide: Text.ElideRight
                            font.pixelSize: 9
                            font.weight: Font.Medium
                            color: Qt.rgba(1, 1, 1, 0.92)
                            maximumLineCount: 1
                        }
                        ClipSymbol {
                            objectName: "clipLinkIcon:" + view.clipId
                            visible: view.linked
                            anchors.verticalCenter: parent.verticalCenter
                            name: "link"
                            size: 7
                            color: Qt.rgba(1, 1, 1, 0.8)
                        }
                    }
                }

                Loader {
                    active: view.kind === "audio" && view.roomy
                    sourceComponent: VolumeBand {
                        clipView: view
                        width: body.width
                        height: body.height
                    }
                }
            }

            Rectangle {
                objectName: "clipOutline:" + view.clipId
                anchors.fill: parent
                radius: 6
                color: "transparent"
                antialiasing: false
                border.color: view.selected ? Qt.rgba(1, 1, 1, 0.95) : Qt.rgba(1, 1, 1, 0.16)
                border.width: view.selected ? 1.8 : 1
            }
            Loader {
                anchors.fill: parent
                active: view.peer.color !== undefined
                sourceComponent: Item {
                    Rectangle {
                        objectName: "clipPeerOutline:" + view.clipId
                        anchors.fill: parent
                        radius: 6
                        color: "transparent"
                        antialiasing: false
                        border.color: view.peer.color
                        border.width: 2
                    }
                    Rectangle {
                        objectName: "clipPeerBadge:" + view.clipId
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 2
                        width: badgeText.implicitWidth + 6
                        height: badgeText.implicitHeight + 2
                        radius: height / 2
                        color: view.peer.color
                        Text {
                            id: badgeText
                            objectName: "clipPeerInitials:" + view.clipId
                            anchors.centerIn: parent
                            text: view.peer.initials
                            font.pixelSize: 7
                            font.bold: true
                            color: "white"
                        }
                    }
                }
            }

            TrimHandle {
                clipView: view
                leading: true
                anchors.left: parent.left
                height: parent.height
            }
            TrimHandle {
                clipView: view
                leading: false
                anchors.right: parent.right
                height: parent.height
            }
        }
    }

    // Pointer: hover notes the blade's place, a click selects or splits, a drag
    // of 3 points moves the clip, a right click opens the menu.
    HoverHandler {
        cursorShape: view.blade ? Qt.CrossCursor : Qt.ArrowCursor
        onPointChanged: if (hovered && view.gestures) view.gestures.hoverAt(point.position.x)
    }
    TapHandler {
        objectName: "clipTap:" + view.clipId
        acceptedButtons: Qt.LeftButton
        // Every clip under the pointer hears a tap, the one drawn on top first: the
        // press's time lets the gestures keep only that one.
        onTapped: (eventPoint, button) => view.gestures.clipClicked(view.clipId, point.modifiers, eventPoint.pressTimestamp)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: view.host.openMenu(view, view.clipId, view.kind, point.position)
    }
    DragHandler {
        id: move
        objectName: "clipDrag:" + view.clipId
        target: null
        dragThreshold: 3
        property real pressOrigin: 0
        function dx() { return centroid.scenePosition.x - centroid.scenePressPosition.x + view.host.originX - pressOrigin }
        function dy() { return centroid.scenePosition.y - centroid.scenePressPosition.y }
        onActiveChanged: {
            if (active) {
                pressOrigin = view.host.originX
                view.gestures.clipDragChanged(view.clipId, dx(), dy())
            } else {
                view.gestures.clipDragEnded(view.clipId, dx(), dy())
            }
        }
        onCentroidChanged: if (active) view.gestures.clipDragChanged(view.clipId, dx(), dy())
    }
}
