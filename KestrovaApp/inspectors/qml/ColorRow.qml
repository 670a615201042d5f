import QtQuick
import Kestrova.UiKit

// A labelled colour: its text in upper case and a swatch whose picker hands every
// new colour text to `set`.
PropRow {
    id: root
    property string hex
    property bool withOpacity: false
    property var set: null
    readonly property alias well: well

    Text {
        objectName: "colorRowText"
        anchors.verticalCenter: parent.verticalCenter
        text: root.hex.toUpperCase()
        font.family: UiKit.fixedFont.family
        font.pixelSize: 11
        color: Ink.textMuted
    }
    ColorWell {
        id: well
        objectName: "colorRowWell"
        anchors.verticalCenter: parent.verticalCenter
        hex: root.hex
        supportsOpacity: root.withOpacity
        onHexEdited: (text) => { if (root.set) root.set(text) }
    }
}
