import QtQuick
import Kestrova.UiKit
import QtQuick.Templates as T

// A colour swatch of a colour text (black when the text is not a colour). A click
// opens a picker below it; edits come out through hexEdited for the caller to
// write back to `hex`.
Rectangle {
    id: root

    property string hex
    property bool supportsOpacity: false
    property bool open: false
    readonly property alias popup: popup
    readonly property alias picker: pickerLoader.item

    signal hexEdited(string hex)

    implicitWidth: 32
    implicitHeight: 20
    radius: 5
    color: UiKit.colorOrBlack(hex)
    border.color: Qt.rgba(1, 1, 1, 0.3)
    border.width: 1

    onOpenChanged: open ? popup.open() : popup.close()

    MouseArea {
        anchors.fill: parent
        onClicked: root.open = !root.open
    }
    PointerOnHover {}

    T.Popup {
        id: popup
        y: root.height + 4
        width: 248
        padding: 12
        // The swatch itself toggles the popup; a press anywhere else closes it.
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        onClosed: root.open = false
        implicitHeight: pickerLoader.implicitHeight + topPadding + bottomPadding

        background: Rectangle {
            color: Ink.bgPanel
            radius: 8
            border.color: Ink.border
            border.width: 1
        }
        // Made afresh at each opening, so the picker reads the text current then.
        contentItem: Loader {
            id: pickerLoader
            active: popup.visible
            sourceComponent: HSBPicker {
                hex: root.hex
                supportsOpacity: root.supportsOpacity
                onHexEdited: (text) => root.hexEdited(text)
            }
        }
    }
}
