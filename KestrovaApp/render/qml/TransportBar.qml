import QtQuick
import QtQuick.Layouts
import Kestrova.UiKit
import Kestrova.Render

// Jump to start, play or pause, jump to end, with the playhead's time and the
// timeline's length.
Rectangle {
    id: bar
    objectName: "transportBar"
    property var editor
    readonly property alias controller: transport

    implicitHeight: 48
    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.55)

    StageController {
        id: transport
        editor: bar.editor
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 14

        // The time boxes and the buttons' gaps give way in a narrow window (the
        // smallest editor leaves the preview about 340 points), so both times stay whole.
        Text {
            objectName: "transportCurrentTime"
            Layout.preferredWidth: 72
            Layout.minimumWidth: implicitWidth
            horizontalAlignment: Text.AlignLeft
            text: transport.currentTimeText
            font.family: "monospace"
            font.pixelSize: 12
            color: Ink.textSecondary
        }
        Item { Layout.fillWidth: true }
        Row {
            objectName: "transportButtons"
            spacing: bar.width >= 400 ? 22 : 8
            TransportIcon {
                objectName: "transportStart"
                symbol: "backward.end.fill"
                symbolSize: 14
                onAction: transport.jumpToStart()
            }
            TransportIcon {
                objectName: "transportPlay"
                symbol: transport.isPlaying ? "pause.fill" : "play.fill"
                symbolSize: 20
                onAction: transport.togglePlay()
            }
            TransportIcon {
                objectName: "transportEnd"
                symbol: "forward.end.fill"
                symbolSize: 14
                onAction: transport.jumpToEnd()
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "transportDuration"
            Layout.preferredWidth: 72
            Layout.minimumWidth: implicitWidth
            horizontalAlignment: Text.AlignRight
            text: transport.durationText
            font.family: "monospace"
            font.pixelSize: 12
            color: Ink.textMuted
        }
    }
}
