import QtQuick
import Kestrova.UiKit

// The words of a caption, growing from one line to four. Each committed edit goes
// to `set`; an input method's text still being composed is not.
Rectangle {
    id: root
    property string value
    property var set: null
    readonly property alias editor: edit
    readonly property real lineHeight: Math.max(1, metrics.height)

    width: parent ? parent.width : 240
    implicitHeight: Math.min(Math.max(edit.contentHeight, lineHeight), 4 * lineHeight) + 16
    radius: 8
    color: Ink.bgInput
    border.width: 1
    border.color: Ink.border
    clip: true

    FontMetrics {
        id: metrics
        font: edit.font
    }
    Text {
        objectName: "captionPlaceholder"
        x: 10
        y: 8
        visible: edit.text.length === 0 && !edit.inputMethodComposing
        text: "Text"
        font: edit.font
        color: Ink.textMuted
    }
    Flickable {
        id: flick
        x: 10
        y: 8
        width: root.width - 20
        height: root.height - 16
        contentWidth: width
        contentHeight: edit.contentHeight
        interactive: edit.contentHeight > height
        TextEdit {
            id: edit
            objectName: "captionTextEdit"
            width: flick.width
            wrapMode: TextEdit.Wrap
            font.pixelSize: 13
            color: Ink.textPrimary
            selectByMouse: true
            text: root.value
            onTextChanged: {
                if (text !== root.value && root.set) root.set(text)
            }
            onCursorRectangleChanged: {
                if (cursorRectangle.y < flick.contentY) flick.contentY = cursorRectangle.y
                else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                    flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
            }
        }
    }
}
