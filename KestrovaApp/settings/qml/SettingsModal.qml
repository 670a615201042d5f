import QtQuick
import QtQuick.Controls
import Kestrova.UiKit
import Kestrova.Settings

// The settings window over a dimmed editor, filling its parent. The owner makes one per opening and
// destroys it on close, so its controller, and everything it holds, lives exactly
// as long as the window is shown. The close button, a press on the backdrop and
// Escape close it, none while a sign-in runs.
FocusScope {
    id: modal
    objectName: "settingsModal"
    focus: true
    // Escape reaches here from any of its fields that leaves it alone; an open menu
    // takes it first.
    Keys.onEscapePressed: (event) => {
        event.accepted = true
        modal.requestClose()
    }

    // Set false to close; the owner binds its own flag to it.
    property bool isPresented: true
    readonly property SettingsController controller: SettingsController {}

    function requestClose() {
        if (controller.canClose) isPresented = false
    }

    anchors.fill: parent
    z: 1000
    opacity: 0
    Component.onCompleted: {
        opacity = 1
        forceActiveFocus()
    }
    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

    Item {
        anchors.fill: parent
        Rectangle {
            objectName: "settingsBackdrop"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.5)
            MouseArea {
                anchors.fill: parent
                onClicked: modal.requestClose()
            }
        }

        // The panel's shadow, drawn as soft layers beneath it.
        Repeater {
            model: 6
            Rectangle {
                required property int index
                readonly property real spread: 44 * (index + 1) / 6
                x: panel.x - spread / 2
                y: panel.y + 20 - spread / 2
                width: panel.width + spread
                height: panel.height + spread
                radius: 18 + spread / 2
                color: Qt.rgba(0, 0, 0, 0.55 / 6)
            }
        }

        Rectangle {
            id: panel
            objectName: "settingsPanel"
            property var controller: modal.controller
            anchors.centerIn: parent
            width: 780
            height: 560
            radius: 18
            color: "transparent"
            clip: true

            // Presses on the panel itself close nothing.
            MouseArea {
                anchors.fill: parent
            }
            Frosted {
                anchors.fill: parent
                radius: 18
                material: "hudWindow"
                blending: "withinWindow"
            }
            Rectangle {
                anchors.fill: parent
                radius: 18
                color: Qt.rgba(0, 0, 0, 0.28)
            }
            Row {
                anchors.fill: parent
                SettingsRail {
                    width: 184
                    height: parent.height
                    controller: modal.controller
                }
                Rectangle {
                    width: 1
                    height: parent.height
                    color: Ink.divider
                }
                SettingsContent {
                    width: parent.width - 185
                    height: parent.height
                    controller: modal.controller
                    onCloseRequested: modal.requestClose()
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 18
                color: "transparent"
                border.color: Qt.rgba(1, 1, 1, 0.12)
                border.width: 1
            }
        }
    }
}
