import QtQuick
import Kestrova.UiKit

// The standard one-line text field. Each keystroke reports the whole text through
// textEdited; the caller writes it back to `text`. Return emits submit.
Rectangle {
    id: root

    property string placeholder
    property string text
    readonly property alias input: input

    signal textEdited(string text)
    signal submit()

    implicitWidth: 200
    implicitHeight: input.implicitHeight + 20
    radius: 8
    color: Ink.bgInput
    border.color: Ink.border
    border.width: 1

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        text: root.text
        color: Ink.textPrimary
        selectionColor: Ink.textMuted
        selectedTextColor: Ink.textPrimary
        onTextEdited: root.textEdited(text)
        onAccepted: root.submit()
        Keys.onEnterPressed: root.submit()

        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.text.length === 0
            text: root.placeholder
            font: input.font
            color: Ink.textMuted
            elide: Text.ElideRight
        }
    }
}
