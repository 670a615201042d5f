import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// "Rename marker": open while a marker is being renamed. Escape, a press outside or
// Cancel leave the marker as it was; Return or Save rename it.
Popup {
    id: dialog
    objectName: "renameMarkerDialog"
    required property var controller
    readonly property var ui: controller.timelineUi

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 340
    modal: true
    dim: true
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 320; easing.type: Easing.OutCubic }
    }
    background: Rectangle {
        radius: 12
        color: Ink.bgPanel
        border.color: Ink.border
    }

    function sync() {
        if (ui.markerEditing !== undefined) {
            open()
        } else if (visible) {
            close()
        }
    }
    Connections {
        target: dialog.ui
        function onMarkerEditingChanged() { dialog.sync() }
    }
    Component.onCompleted: sync()
    focus: true
    // Before the opening animation, so the first key typed already edits the name.
    onAboutToShow: field.input.forceActiveFocus()
    // Every way of dismissing it ends the renaming.
    onClosed: if (ui.markerEditing !== undefined) controller.cancelMarkerRename()

    Column {
        width: parent.width
        spacing: 14

        Text {
            text: "Rename marker"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Field {
            id: field
            objectName: "renameMarkerField"
            width: parent.width
            placeholder: "Name"
            text: dialog.ui.renameMarkerField
            onTextEdited: (text) => dialog.ui.renameMarkerField = text
            onSubmit: dialog.controller.saveMarkerRename()
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            Btn {
                objectName: "renameMarkerCancel"
                title: "Cancel"
                kind: BtnKind.Secondary
                onAction: dialog.controller.cancelMarkerRename()
            }
            Btn {
                objectName: "renameMarkerSave"
                title: "Save"
                kind: BtnKind.Primary
                onAction: dialog.controller.saveMarkerRename()
            }
        }
    }
}
