import QtQuick
import Kestrova.Render

// The captions of the text clips under the playhead, drawn over the canvas and
// dragged to move every caption of their track.
Item {
    id: overlay
    property var controller

    Repeater {
        model: overlay.controller ? overlay.controller.captions : []

        delegate: Item {
            id: caption
            objectName: "caption_" + modelData.id
            required property var modelData
            readonly property real padX: modelData.hasBox ? 10 : 0
            readonly property real padY: modelData.hasBox ? 4 : 0
            width: label.width + 2 * padX
            height: label.height + 2 * padY
            x: modelData.posX * overlay.width - width / 2
            y: modelData.posY * overlay.height - height / 2

            // Drop shadow: black at 0.6, offset by one point.
            Text {
                x: label.x
                y: label.y + 1
                width: label.width
                visible: caption.modelData.shadow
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
                color: caption.modelData.boxColor
                z: -1
            }

            Text {
                id: label
                objectName: "captionText"
                x: caption.padX
                y: caption.padY
                width: Math.min(implicitWidth, overlay.width * 0.92)
                text: caption.modelData.text
                color: caption.modelData.color
                wrapMode: Text.Wrap
                horizontalAlignment: caption.modelData.align === "left" ? Text.AlignLeft
                                   : caption.modelData.align === "right" ? Text.AlignRight
                                   : Text.AlignHCenter
                font.family: caption.modelData.font.length > 0 ? caption.modelData.font : Qt.application.font.family
                font.bold: caption.modelData.bold
                font.italic: caption.modelData.italic
                font.pixelSize: Math.max(1, overlay.controller.captionPixelSize(caption.modelData.fontSize,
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
                        overlay.controller.beginCaptionDrag(caption.modelData.id)
                    } else {
                        overlay.controller.endCaptionDrag()
                    }
                }
                onTranslationChanged: {
                    if (active) {
                        overlay.controller.changeCaptionDrag(translation.x, translation.y,
                                                             overlay.width, overlay.height)
                    }
                }
                onCanceled: overlay.controller.endCaptionDrag()
            }
        }
    }
}
