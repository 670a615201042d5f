import QtQuick
import Kestrova.Render

// The captions of the text clips under the playhead, drawn over the canvas and
// dragged to move every caption of their track.
Item {
    id: overlay
    property var editor
    readonly property alias controller: overlayController

    StageController {
        id: overlayController
        editor: overlay.editor
    }

    Repeater {
        objectName: "captionRepeater"
        model: overlayController.captions

        delegate: Item {
            id: caption
            // The caption's fields, from the model's entry for it.
            readonly property var clip: modelData
            objectName: "caption_" + clip.id
            readonly property real padX: clip.hasBox ? 10 : 0
            readonly property real padY: clip.hasBox ? 4 : 0
            width: label.width + 2 * padX
            height: label.height + 2 * padY
            x: clip.posX * overlay.width - width / 2
            y: clip.posY * overlay.height - height / 2

            // Drop shadow: black at 0.6, offset by one point.
            Text {
                x: label.x
                y: label.y + 1
                width: label.width
                visible: caption.clip.shadow
                text: label.text
                font: label.font
                wrapMode: label.wrapMode
                horizontalAlignment: label.horizontalAlignment
                color: Qt.rgba(0, 0, 0, 0.6)
            }

            Rectangle {
                objectName: "captionBox"
                anchors.fill: parent
                radius: 6
                color: caption.clip.boxColor
                z: -1
            }

            Text {
                id: label
                objectName: "captionText"
                x: caption.padX
                y: caption.padY
                width: Math.min(implicitWidth, overlay.width * 0.92)
                text: caption.clip.text
                color: caption.clip.color
                wrapMode: Text.Wrap
                horizontalAlignment: caption.clip.align === "left" ? Text.AlignLeft
                                   : caption.clip.align === "right" ? Text.AlignRight
                                   : Text.AlignHCenter
                font.family: caption.clip.font.length > 0 ? caption.clip.font : Qt.application.font.family
                font.bold: caption.clip.bold
                font.italic: caption.clip.italic
                // A point size keeps the fraction a pixel size would drop.
                font.pointSize: Math.max(0.75, overlayController.captionPointSize(
                                                   caption.clip.fontSize, overlayController.projectHeight,
                                                   overlay.height))
            }

            HoverHandler {
                cursorShape: Qt.OpenHandCursor
            }

            DragHandler {
                id: drag
                target: null
                // The controller measures the minimum distance itself, in scene points.
                dragThreshold: 0
                onActiveChanged: {
                    if (active) {
                        overlayController.beginCaptionDrag(caption.clip.id)
                    } else {
                        overlayController.endCaptionDrag()
                    }
                }
                onTranslationChanged: {
                    if (active) {
                        overlayController.changeCaptionDrag(translation.x, translation.y,
                                                             overlay.width, overlay.height)
                    }
                }
                onCanceled: overlayController.endCaptionDrag()
            }
        }
    }
}
