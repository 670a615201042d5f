import QtQuick

// How the timeline draws its tracks and clips.
Column {
    id: root

    property var controller
    readonly property var s: controller.s

    width: parent ? parent.width : implicitWidth
    spacing: 22

    SettingsGroup {
        title: "DISPLAY"
        SettingsCard {
            SettingsRow {
                label: "Track Height"
                hint: "How tall tracks render"
                SettingsSegmented {
                    objectName: "trackHeightSegments"
                    options: [{ label: "Compact", value: "compact" },
                              { label: "Normal", value: "normal" },
                              { label: "Tall", value: "tall" }]
                    selection: root.s.trackHeight
                    onChosen: (value) => root.controller.setField("trackHeight", value)
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Show Waveforms"
                hint: "Draw audio waveforms in clips"
                SettingsToggle {
                    objectName: "showWaveformsToggle"
                    checked: root.s.showWaveforms
                    onEdited: (value) => root.controller.setField("showWaveforms", value)
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Show Thumbnails"
                hint: "Draw video thumbnails in clips"
                SettingsToggle {
                    objectName: "showThumbnailsToggle"
                    checked: root.s.showThumbnails
                    onEdited: (value) => root.controller.setField("showThumbnails", value)
                }
            }
        }
    }
}
