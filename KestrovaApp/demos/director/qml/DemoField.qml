import QtQuick
import Kestrova.UiKit

// The sheet's single-line text field. Every keystroke is handed on at once; the
// sheet sets no limit and checks nothing, the engine does.
Rectangle {
    id: root

    property string placeholder
    property string text
    signal edited(string text)

    implicitWidth: 160
    implicitHeight: input.implicitHeight + 14
    radius: 7
    color: Ink.bgInput
    border.color: Ink.border

    TextInput {
        id: input
        objectName: "demoFieldInput"
        anchors.fill: parent
        anchors.leftMargin: 9
        anchors.rightMargin: 9
        verticalAlignment: TextInput.AlignVCenter
        text: root.text
        clip: true
        selectByMouse: true
        font.pixelSize: 11
        color: Ink.textPrimary
        onTextEdited: root.edited(text)
    }
    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text.length === 0
        text: root.placeholder
        elide: Text.ElideRight
        font: input.font
        color: Ink.textMuted
    }
}
