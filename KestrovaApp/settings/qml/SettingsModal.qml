import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// The settings as an overlay over a dimmed window. A press on the backdrop or on
// Close sets isPresented false; the owner binds it to its own flag.
Popup {
    id: modal
    objectName: "settingsModal"

    property bool isPresented: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 560
    height: 380
    modal: true
    dim: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onIsPresentedChanged: isPresented ? open() : close()
    onClosed: isPresented = false
    Component.onCompleted: if (isPresented) open()
    padding: 0

    Overlay.modal: Rectangle {
        objectName: "settingsBackdrop"
        color: Qt.rgba(0, 0, 0, 0.45)
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 320; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 320; easing.type: Easing.OutCubic }
    }

    background: Rectangle {
        radius: 14
        color: Ink.bgPanel
        border.color: Ink.border
    }

    Item {
        anchors.fill: parent
        Text {
            objectName: "settingsTitle"
            x: 22
            y: 20
            text: "Settings"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            x: 22
            y: 54
            width: parent.width - 44
            text: "Appearance, timeline, AI defaults and your account."
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Ink.textMuted
        }
        Btn {
            objectName: "settingsClose"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 18
            title: "Close"
            kind: BtnKind.Secondary
            onAction: modal.isPresented = false
        }
    }
}
