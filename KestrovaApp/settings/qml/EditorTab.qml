import QtQuick

// Decoding and the length of the recent-projects list.
Column {
    id: root

    property var controller
    readonly property var s: controller.s

    width: parent ? parent.width : implicitWidth
    spacing: 22

    SettingsGroup {
        title: "PERFORMANCE"
        SettingsCard {
            SettingsRow {
                label: "Hardware Acceleration"
                hint: "Use GPU for decoding \u00B7 restart to apply"
                SettingsToggle {
                    objectName: "hardwareAccelerationToggle"
                    checked: root.s.hardwareAcceleration
                    onEdited: (value) => root.controller.setField("hardwareAcceleration", value)
                }
            }
        }
    }
    SettingsGroup {
        title: "PROJECTS"
        SettingsCard {
            SettingsRow {
                label: "Recent Projects Limit"
                hint: "Maximum recent projects to show"
                SettingsStepper {
                    objectName: "recentProjectsStepper"
                    valueText: root.controller.steppers.recentProjects.text
                    atMin: root.controller.steppers.recentProjects.atMin
                    atMax: root.controller.steppers.recentProjects.atMax
                    onDec: root.controller.step("recentProjects", false)
                    onInc: root.controller.step("recentProjects", true)
                }
            }
        }
    }
}
