import QtQuick

// Defaults for new projects and the auto-save interval.
Column {
    id: root

    property var controller
    readonly property var s: controller.s

    width: parent ? parent.width : implicitWidth
    spacing: 22

    SettingsGroup {
        title: "DEFAULT PROJECT SETTINGS"
        SettingsCard {
            SettingsRow {
                label: "Resolution"
                hint: "Default resolution for new projects"
                SettingsMenu {
                    objectName: "resolutionMenu"
                    label: root.controller.resLabel
                    items: [
                        { title: "3840\u00D72160 (4K)", action: () => root.controller.setResolution(3840, 2160) },
                        { title: "2560\u00D71440 (2K)", action: () => root.controller.setResolution(2560, 1440) },
                        { title: "1920\u00D71080 (HD)", action: () => root.controller.setResolution(1920, 1080) },
                        { title: "1280\u00D7720 (720p)", action: () => root.controller.setResolution(1280, 720) }
                    ]
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Frame Rate"
                hint: "Default frame rate for new projects"
                SettingsMenu {
                    objectName: "frameRateMenu"
                    label: root.controller.frameRateLabel
                    items: [
                        { title: "24 fps", action: () => root.controller.setField("frameRate", 24.0) },
                        { title: "25 fps", action: () => root.controller.setField("frameRate", 25.0) },
                        { title: "30 fps", action: () => root.controller.setField("frameRate", 30.0) },
                        { title: "60 fps", action: () => root.controller.setField("frameRate", 60.0) }
                    ]
                }
            }
        }
    }
    SettingsGroup {
        title: "AUTO-SAVE"
        SettingsCard {
            SettingsRow {
                label: "Enable Auto-save"
                hint: "Automatically save your project"
                SettingsToggle {
                    objectName: "enableAutoSaveToggle"
                    checked: root.s.autoSave
                    onEdited: (value) => root.controller.setField("autoSave", value)
                }
            }
            SettingsDivider {
                objectName: "saveIntervalDivider"
                visible: root.s.autoSave
            }
            SettingsRow {
                objectName: "saveIntervalRow"
                visible: root.s.autoSave
                label: "Save Interval"
                hint: "Time between auto-saves"
                SettingsStepper {
                    objectName: "saveIntervalStepper"
                    valueText: root.controller.steppers.saveInterval.text
                    atMin: root.controller.steppers.saveInterval.atMin
                    atMax: root.controller.steppers.saveInterval.atMax
                    onDec: root.controller.step("saveInterval", false)
                    onInc: root.controller.step("saveInterval", true)
                }
            }
        }
    }
}
