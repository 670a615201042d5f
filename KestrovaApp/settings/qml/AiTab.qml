import QtQuick
import Kestrova.UiKit

// Defaults the assistant falls back on for vague requests.
Column {
    id: root

    property var controller
    readonly property var s: controller.s

    width: parent ? parent.width : implicitWidth
    spacing: 22

    SettingsGroup {
        title: "GENERATION DEFAULTS"
        Text {
            width: parent.width
            text: "Hints for vague requests. The assistant picks its own values when you're specific."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Ink.textMuted
        }
        SettingsCard {
            SettingsRow {
                label: "Default Video Model"
                hint: "Veo model used when not specified"
                SettingsMenu {
                    objectName: "videoModelMenu"
                    label: root.controller.videoModelLabel
                    items: [
                        { title: "Veo 3.1 Fast", action: () => root.controller.setField("aiVideoModel", "veo31_fast") },
                        { title: "Veo 3.1", action: () => root.controller.setField("aiVideoModel", "veo31") },
                        { title: "Veo 3 Fast", action: () => root.controller.setField("aiVideoModel", "veo3_fast") },
                        { title: "Veo 3", action: () => root.controller.setField("aiVideoModel", "veo3") }
                    ]
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Default Image Aspect"
                hint: "Aspect ratio for generated images"
                SettingsSegmented {
                    objectName: "imageAspectSegments"
                    options: [{ label: "16:9", value: "16:9" },
                              { label: "9:16", value: "9:16" },
                              { label: "1:1", value: "1:1" }]
                    selection: root.s.aiImageAspect
                    onChosen: (value) => root.controller.setField("aiImageAspect", value)
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Default Music Duration"
                hint: "Seconds of music when not specified"
                SettingsStepper {
                    objectName: "musicDurationStepper"
                    valueText: root.controller.steppers.musicDuration.text
                    atMin: root.controller.steppers.musicDuration.atMin
                    atMax: root.controller.steppers.musicDuration.atMax
                    onDec: root.controller.step("musicDuration", false)
                    onInc: root.controller.step("musicDuration", true)
                }
            }
        }
    }
}
