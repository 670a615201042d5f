import QtQuick

// Theme, auto-save, interface scale and the welcome screen.
Column {
    id: root

    property var controller
    readonly property var s: controller.s

    width: parent ? parent.width : implicitWidth
    spacing: 22

    SettingsGroup {
        title: "PREFERENCES"
        SettingsCard {
            SettingsRow {
                label: "Theme"
                hint: "Color scheme"
                SettingsSegmented {
                    objectName: "themeSegments"
                    options: [{ label: "Dark", value: "dark" }]
                    selection: root.s.theme
                    onChosen: (value) => root.controller.setField("theme", value)
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Auto-save"
                hint: "Automatically save your project"
                SettingsToggle {
                    objectName: "autoSaveToggle"
                    checked: root.s.autoSave
                    onEdited: (value) => root.controller.setField("autoSave", value)
                }
            }
        }
    }
    SettingsGroup {
        title: "LAYOUT"
        SettingsCard {
            SettingsRow {
                label: "UI Scale"
                hint: "Adjust interface size"
                SettingsStepper {
                    objectName: "uiScaleStepper"
                    valueText: root.controller.steppers.uiScale.text
                    atMin: root.controller.steppers.uiScale.atMin
                    atMax: root.controller.steppers.uiScale.atMax
                    onDec: root.controller.step("uiScale", false)
                    onInc: root.controller.step("uiScale", true)
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Welcome Screen"
                hint: "Show on startup"
                SettingsToggle {
                    objectName: "welcomeScreenToggle"
                    checked: root.s.showWelcomeScreen
                    onEdited: (value) => root.controller.setField("showWelcomeScreen", value)
                }
            }
        }
    }
}
